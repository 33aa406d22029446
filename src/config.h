#pragma once
// The server configuration: an immutable value with fixed defaults.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorlo {

struct StartOpts {
  std::uint16_t port = 9000;
  std::optional<std::size_t> max_sessions;  // absent: no limit
  std::optional<std::size_t> max_viewers;   // per session; absent: no limit
  std::uint64_t viewer_timeout = 30;        // seconds without a delivered heartbeat
};

struct Config {
  StartOpts start;
};

}  // namespace vorlo
