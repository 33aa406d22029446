/*
 * Builds the CORS header lines for gRPC-Web answers as raw text ending in CRLF. answer_headers
 * echoes the request's Origin, or "*" without one, and preflight_headers adds the allowed methods
 * and a header list made of the fixed names plus the valid names the browser asked for.
 */
#include "net/rpc/cors.h"

#include <string_view>

#include "net/http/field_values.h"

namespace vorlo::cors {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kAlwaysAllowed =
    "content-type, x-grpc-web, x-user-agent, grpc-timeout, grpc-accept-encoding, grpc-encoding, "
    "session-token, instance-id";

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The names of a comma-separated list, trimmed; anything that is not a header
// name is left out, so nothing but names is echoed back.
std::string header_names(std::string_view list) {
  // Each kept name is preceded by ", " so the result appends directly to kAlwaysAllowed: "X-Req,
  // bad name, " gives ", X-Req".
  std::string out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = http1::trimmed(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    bool valid = !name.empty();
    for (const char c : name) valid = valid && is_token_char(c);
    if (!valid) continue;
    out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

std::string answer_headers(const http::fields& request) {
  const auto origin = request[http::field::origin];
  std::string out = "access-control-allow-origin: ";
  out += origin.empty() ? std::string("*") : std::string(origin);
  // vary: origin is sent because the allow-origin value depends on the request's Origin.
  out += "\r\naccess-control-expose-headers: grpc-status, grpc-message\r\nvary: origin\r\n";
  return out;
}

std::string preflight_headers(const http::fields& request) {
  const std::string requested = http1::joined_values(request, http::field::access_control_request_headers);
  // A max-age of 86400 seconds lets a browser reuse the preflight for a day.
  return "access-control-allow-methods: POST, OPTIONS\r\naccess-control-allow-headers: " +
         std::string(kAlwaysAllowed) + header_names(requested) + "\r\naccess-control-max-age: 86400\r\n" +
         answer_headers(request);
}

}  // namespace vorlo::cors
