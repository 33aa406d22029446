#pragma once
// The colours between the colour task and the LED thread. The strips first
// get five black colours; after them the LED thread always takes the newest
// colour. When the microcontroller answers slower than the analysis, a newer
// colour replaces the one still waiting, so the strip is never more than one
// colour behind the music. The LED thread sleeps while no colour waits.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "hardware/led_serial_controller.h"

namespace vorlo {

class ColorRing {
 public:
  static constexpr std::size_t kStartBlacks = 5;

  // False once the ring is closed: nobody takes colours any more.
  bool push(ColorTriple color) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      newest_ = color;
    }
    ready_.notify_one();
    return true;
  }

  // The next colour to write; nothing once the ring is closed.
  std::optional<ColorTriple> pop() {
    std::unique_lock lock(mutex_);
    if (blacks_left_ > 0 && !closed_) {
      --blacks_left_;
      return ColorTriple{0, 0, 0};
    }
    ready_.wait(lock, [this] { return closed_ || newest_.has_value(); });
    if (closed_) return std::nullopt;
    return std::exchange(newest_, std::nullopt);
  }

  // Ends the exchange: a waiting pop returns nothing, later pushes fail.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t blacks_left_ = kStartBlacks;
  std::optional<ColorTriple> newest_;
  bool closed_ = false;
};

}  // namespace vorlo
