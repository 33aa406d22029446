#pragma once
// A light server runs for days: once started, a stream runs until the process
// ends, and the thread that started it keeps it alive by never returning.

#include <chrono>
#include <thread>

namespace vorlo {

[[noreturn]] inline void keep_thread_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace vorlo
