#pragma once
// The grpc-timeout request header: at most eight digits and a unit
// (H, M, S, m, u or n), as gRPC clients send it on either transport.

#include <chrono>
#include <optional>
#include <string_view>

namespace vorlo {

// The timeout `text` gives, or nothing when it is malformed (the call then
// runs without a deadline, as grpc does with such a header). Timeouts beyond
// a century are taken as a century.
std::optional<std::chrono::nanoseconds> parse_grpc_timeout(std::string_view text);

}  // namespace vorlo
