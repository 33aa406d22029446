#pragma once
// The five-colour ring between the colour task and the LED thread: lock-free
// single producer, single consumer. The consumer sleeps until a colour
// arrives instead of spinning, so idle lights cost no CPU.

#include <cstddef>
#include <semaphore>

#include <boost/lockfree/spsc_queue.hpp>

#include "hardware/led_serial_controller.h"

namespace vorlo {

class ColorRing {
 public:
  static constexpr std::size_t kCapacity = 5;

  // Full of black, so the strips first show five black colours.
  ColorRing() {
    for (std::size_t i = 0; i < kCapacity; ++i) push({0, 0, 0});
  }

  // False (and the colour dropped) when the ring is full.
  bool push(ColorTriple color) {
    if (!queue_.push(color)) return false;
    available_.release();
    return true;
  }

  // Waits for the oldest colour.
  ColorTriple pop() {
    available_.acquire();
    ColorTriple color{};
    queue_.pop(color);
    return color;
  }

 private:
  boost::lockfree::spsc_queue<ColorTriple, boost::lockfree::capacity<kCapacity>> queue_;
  std::counting_semaphore<kCapacity> available_{0};
};

}  // namespace vorlo
