/*
 * Encodes and decodes gRPC-Web bodies. A frame is a flag byte, a four-byte big-endian length and
 * the payload. Data frames use flag 0; the trailer frame uses 0x80 and carries "name:value\r\n"
 * lines. The text encoding base64-encodes each whole frame on its own. `decode_request` first
 * undoes base64 if needed, then checks the frame flags, the size limit and truncation before
 * returning the payload. Base64 decoding accepts both the standard and URL-safe alphabets, skips
 * CR and LF, and accepts padded groups written one after another.
 */
#include "net/rpc/grpc_web_codec.h"

#include <array>
#include <cstdint>

namespace vorlo::grpc_web {
namespace {

constexpr unsigned char kPlainFlag = 0x00;
constexpr unsigned char kTrailerFlag = 0x80;
constexpr unsigned char kCompressedFlag = 0x01;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// For example, a payload of 300 (0x12C) bytes gives the size bytes 0, 0, 1, 0x2C after the flag.
std::array<char, 5> frame_header(unsigned char flag, std::size_t payload_size) {
  const auto size = static_cast<std::uint32_t>(payload_size);
  return {static_cast<char>(flag), static_cast<char>(size >> 24), static_cast<char>(size >> 16),
          static_cast<char>(size >> 8), static_cast<char>(size)};
}

std::string frame(unsigned char flag, std::string_view payload) {
  const auto header = frame_header(flag, payload.size());
  std::string out;
  out.reserve(header.size() + payload.size());
  out.append(header.data(), header.size());
  out.append(payload);
  return out;
}

// Each frame is padded on its own, which is why `base64_decode` accepts padded chunks mid-stream.
std::string encoded(std::string bytes, Encoding encoding) {
  return encoding == Encoding::text ? base64_encode(bytes) : bytes;
}

// '+' and '-' both map to 62, and '/' and '_' both map to 63; any other character gives -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Folds ASCII letters only.
std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<Encoding> encoding_of(std::string_view content_type) {
  // Parameters after ';' are dropped, trailing spaces and tabs are trimmed, and letters are
  // compared lowercased. For example, "Application/GRPC-Web-Text; charset=utf-8" becomes
  // "application/grpc-web-text", which is text.
  std::string type = lowercase(content_type.substr(0, content_type.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  if (type == "application/grpc-web" || type == "application/grpc-web+proto") return Encoding::binary;
  if (type == "application/grpc-web-text" || type == "application/grpc-web-text+proto") {
    return Encoding::text;
  }
  return std::nullopt;
}

std::string_view response_content_type(Encoding encoding) {
  return encoding == Encoding::text ? "application/grpc-web-text+proto" : "application/grpc-web+proto";
}

Result<std::string, RpcStatus> decode_request(std::string_view body, Encoding encoding) {
  std::string decoded;
  if (encoding == Encoding::text) {
    auto bytes = base64_decode(body);
    if (!bytes) return err(internal_error(std::move(bytes).error()));
    decoded = std::move(bytes).value();
    // `body` now views `decoded`, which is declared outside the `if` so it outlives the view.
    body = decoded;
  }
  if (body.empty()) return err(internal_error("Missing request message."));
  if (body.size() < 5) return err(internal_error("truncated gRPC-Web frame header"));
  const auto flag = static_cast<unsigned char>(body[0]);
  // The length is read big-endian from bytes 1 to 4.
  const std::uint32_t size = (static_cast<std::uint32_t>(static_cast<unsigned char>(body[1])) << 24) |
                             (static_cast<std::uint32_t>(static_cast<unsigned char>(body[2])) << 16) |
                             (static_cast<std::uint32_t>(static_cast<unsigned char>(body[3])) << 8) |
                             static_cast<std::uint32_t>(static_cast<unsigned char>(body[4]));
  if (flag != kPlainFlag && flag != kCompressedFlag) {
    return err(internal_error("invalid gRPC-Web frame flags " + std::to_string(flag)));
  }
  // The size is checked before truncation, so a declared length over the limit is
  // RESOURCE_EXHAUSTED even when the body is short.
  if (size > kMaxRequestMessage) {
    return err(RpcStatus{StatusCode::resource_exhausted, "Received message larger than max (" +
                                                             std::to_string(size) + " vs. " +
                                                             std::to_string(kMaxRequestMessage) + ")"});
  }
  // `body.size()` is at least 5 here, so the subtraction cannot wrap. Bytes after the first frame
  // are ignored.
  if (body.size() - 5 < size) return err(internal_error("truncated gRPC-Web frame"));
  // A compressed frame is refused only after it has passed the size and completeness checks.
  if (flag == kCompressedFlag) return err(internal_error("compressed gRPC-Web messages are not supported"));
  return std::string(body.substr(5, size));
}

std::array<char, 5> data_frame_header(std::size_t message_size) { return frame_header(kPlainFlag, message_size); }

std::string data_frame(std::string_view message, Encoding encoding) {
  return encoded(frame(kPlainFlag, message), encoding);
}

std::string trailer_frame(const RpcStatus& status, Encoding encoding) {
  // For example, code 5 with the message "a b" gives "grpc-status:5\r\ngrpc-message:a b\r\n"; when
  // the message is empty, only the status line is sent.
  std::string trailers = "grpc-status:" + std::to_string(static_cast<int>(status.code)) + "\r\n";
  if (!status.message.empty()) trailers += "grpc-message:" + percent_encode(status.message) + "\r\n";
  return encoded(frame(kTrailerFlag, trailers), encoding);
}

std::string percent_encode(std::string_view message) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    // Space through '~' pass through except '%'. So a newline becomes "%0A", '%' becomes "%25",
    // and each byte of a multibyte character is encoded separately.
    if (byte >= 0x20 && byte <= 0x7e && byte != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  return out;
}

// Accepts concatenated padded chunks, as streaming text clients send them.
Result<std::string, std::string> base64_decode(std::string_view text) {
  std::string out;
  std::array<int, 4> group{};
  std::size_t filled = 0;
  std::size_t padding = 0;
  for (char c : text) {
    // Line breaks between chunks are skipped.
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // '=' may only fill the third or fourth slot of a group.
      if (filled < 2) return err(std::string("invalid base64 in gRPC-Web text body"));
      ++padding;
      group[filled++] = 0;
    } else {
      const int value = base64_value(c);
      // A data character after '=' in the same group is rejected. Padding resets when a group
      // completes, so the next chunk may start normally.
      if (value < 0 || padding > 0) return err(std::string("invalid base64 in gRPC-Web text body"));
      group[filled++] = value;
    }
    if (filled == 4) {
      const std::uint32_t bits = (static_cast<std::uint32_t>(group[0]) << 18) |
                                 (static_cast<std::uint32_t>(group[1]) << 12) |
                                 (static_cast<std::uint32_t>(group[2]) << 6) |
                                 static_cast<std::uint32_t>(group[3]);
      out.push_back(static_cast<char>(bits >> 16));
      // With one '=' a group yields two bytes, and with two it yields one. For example, values 16,
      // 16 with "==" give bits 0x410000 and the single byte 0x41.
      if (padding < 2) out.push_back(static_cast<char>(bits >> 8));
      if (padding < 1) out.push_back(static_cast<char>(bits));
      filled = 0;
      padding = 0;
    }
  }
  // A trailing partial group, as in unpadded input whose length is not a multiple of 4, is an
  // error.
  if (filled != 0) return err(std::string("invalid base64 in gRPC-Web text body"));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Reserves the exact output size: for example, 4 bytes make 2 groups, so 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t bits = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(kAlphabet[(bits >> 6) & 63]);
    out.push_back(kAlphabet[bits & 63]);
  }
  // One leftover byte encodes as two characters plus "==", and two leftover bytes encode as three
  // characters plus "=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t bits = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(bits >> 18) & 63]);
    out.push_back(kAlphabet[(bits >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace vorlo::grpc_web
