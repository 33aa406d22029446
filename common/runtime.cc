#include "common/runtime.h"

#include <algorithm>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace vorlo {

boost::asio::io_context& runtime() {
  // Leaked on purpose: detached pool threads may still be inside run() while
  // the process exits.
  static boost::asio::io_context* context = [] {
    auto* io = new boost::asio::io_context();
    auto* guard = new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(
        io->get_executor());
    (void)guard;
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([io] { io->run(); }).detach();
    }
    return io;
  }();
  return *context;
}

boost::asio::any_io_executor runtime_executor() { return runtime().get_executor(); }

}  // namespace vorlo
