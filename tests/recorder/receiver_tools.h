#pragma once
// Reading a broadcast receiver from a test thread.

#include <variant>

#include "common/broadcast.h"

namespace vorlo::testing_audio {

// Takes what the receiver holds; true once it was told the channel closed.
template <typename T>
bool drained_to_close(broadcast::Receiver<T>& receiver) {
  while (auto received = receiver.try_recv()) {
    if (std::holds_alternative<broadcast::Closed>(*received)) return true;
  }
  return false;
}

}  // namespace vorlo::testing_audio
