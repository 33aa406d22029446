#include "graph/nodes/named_thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace vorlo {

// A thread that cannot start throws system_error, returned as its message; the name is cut to 15
// bytes, and the thread detached so nobody joins it.
Result<Unit, std::string> spawn_named_thread(const std::string& label, std::function<void()> body) {
  constexpr std::size_t kMaxNameBytes = 15;
  try {
    std::thread thread(std::move(body));
    pthread_setname_np(thread.native_handle(), label.substr(0, kMaxNameBytes).c_str());
    thread.detach();
    return Unit{};
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
}

}  // namespace vorlo
