/*
 * Keeps a table from exact call path to handler. add replaces any handler already registered for
 * the same path. dispatch answers an unknown path at once and otherwise posts the handler onto the
 * runtime, moving the call and request in.
 */
#include "src/rpc/router.h"

#include <boost/asio/post.hpp>

#include "src/runtime.h"

namespace vorlo {

void Router::add(std::string path, Handler handler) { handlers_[std::move(path)] = std::move(handler); }

void Router::dispatch(const std::string& path, std::shared_ptr<Call> call, std::string request) const {
  auto found = handlers_.find(path);
  if (found == handlers_.end()) {
    call->finish({StatusCode::unimplemented, ""});
    return;
  }
  boost::asio::post(runtime(), [handler = found->second, call = std::move(call),
                                request = std::move(request)]() mutable {
    handler(std::move(call), std::move(request));
  });
}

}  // namespace vorlo
