/*
 * Builds the text forms of ids and descriptors. Ids are quoted as they are, and input descriptors
 * print as a bracketed list. Outputs and analyzers show their optional input in a debug form with
 * escaped fields. set_status also stamps an instance's connection time.
 */
#include "proto/render.h"

#include <chrono>
#include <cstdio>

namespace vorlo {
namespace {

// Unlike quoted_debug, no character is escaped, so a quote inside the text shows unchanged.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

std::string input_structure(const proto::grpc::AudioInputDescriptor& input) {
  return "AudioInputDescriptor { backend: " + quoted_debug(input.backend()) +
         ", device: " + quoted_debug(input.device()) + ", host: " + quoted_debug(input.host()) + " }";
}

std::string optional_input(bool present, const proto::grpc::AudioInputDescriptor& input) {
  if (!present) return "None";
  return "Some(" + input_structure(input) + ")";
}

}  // namespace

std::string render(const proto::grpc::InstanceId& id) { return quoted(id.id()); }
std::string render(const proto::grpc::SessionToken& token) { return quoted(token.token()); }

std::string render(const proto::grpc::AudioInputDescriptor& input) {
  // Fields appear in backend, host, device order, e.g. backend alsa, host h, device d gives
  // [INPUT,alsa,h,d].
  return "[INPUT," + input.backend() + "," + input.host() + "," + input.device() + "]";
}

std::string render(const proto::grpc::AudioOutputDescriptor& output) {
  // With no input this gives (None -> [OUTPUT,alsa,h,d]); with one, Some(AudioInputDescriptor {
  // ... }) takes the place of None.
  return "(" + optional_input(output.has_input(), output.input()) + " -> [OUTPUT," +
         output.backend() + "," + output.host() + "," + output.device() + "])";
}

std::string render(const proto::grpc::AudioAnalyzerDescriptor& analyzer) {
  return "(" + optional_input(analyzer.has_input(), analyzer.input()) + " -> [ANALYZER," +
         analyzer.name() + "])";
}

std::string quoted_debug(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void set_status(proto::grpc::InstanceInfo& info, proto::grpc::InstanceState state) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  // nanos is the part below a whole second, so it fits the int32 nanos field.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
  if (info.status() == state) return;
  if (state == proto::grpc::CONNECTED) {
    info.mutable_connected_since()->set_seconds(seconds.count());
    info.mutable_connected_since()->set_nanos(static_cast<int32_t>(nanos.count()));
  } else {
    info.clear_connected_since();
  }
  info.set_status(state);
}

}  // namespace vorlo
