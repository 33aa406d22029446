#pragma once
// What an accept loop does after a failed accept. Out of descriptors or
// memory, the failure repeats until something else closes, so the loop pauses
// before trying again instead of spinning; a connection that was reset while
// it waited in the queue is simply skipped.

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace vorlo {

class AcceptBackoff {
 public:
  // `listener` names the address in the log line, e.g. "0.0.0.0:9000".
  explicit AcceptBackoff(std::string listener) : listener_(std::move(listener)) {}

  // Waits as long as `error` calls for. The first failure of a run of
  // failures goes to standard error; the run ends with the next success.
  boost::asio::awaitable<void> after_failure(const boost::system::error_code& error);
  void succeeded() { failing_ = false; }

 private:
  std::string listener_;
  bool failing_ = false;
};

}  // namespace vorlo
