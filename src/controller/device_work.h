#pragma once
// Opening and listing sound devices can block for as long as a hung sound
// server keeps them waiting, so that work runs off the runtime with a
// deadline, and no lock is held while it runs.

#include <chrono>
#include <utility>

#include "common/off_runtime.h"
#include "net/rpc/status.h"

namespace vorlo {

inline constexpr auto kDeviceDeadline = std::chrono::seconds(5);

inline RpcStatus device_did_not_answer() { return unavailable("audio device did not answer"); }

// What `work()` returns, or nothing when the device did not answer in time.
// Pass a named local, moved: GCC 12 destroys a temporary argument of a
// coroutine twice when it is made inside the co_await expression.
template <typename Work>
auto device_work(Work work) {
  return run_off_runtime(std::move(work), kDeviceDeadline);
}

}  // namespace vorlo
