/*
 * Looks up a call's handler by exact path, ends unknown paths and unreadable bodies at once, and
 * otherwise posts the handler to the runtime rather than running it inline.
 */
#include "net/rpc/router.h"

#include <boost/asio/post.hpp>

#include "common/runtime.h"

namespace vorlo {

// Adding a path twice keeps only the later handler.
void Router::add(std::string path, Handler handler) { handlers_[std::move(path)] = std::move(handler); }

void Router::dispatch(const std::string& path, std::shared_ptr<Call> call,
                      Result<std::string, RpcStatus> request) const {
  auto found = handlers_.find(path);
  if (found == handlers_.end()) {
    call->finish({StatusCode::unimplemented, ""});
    return;
  }
  if (!request) {
    call->finish(std::move(request).error());
    return;
  }
  boost::asio::post(runtime(), [handler = found->second, call = std::move(call),
                                request = std::move(request).value()]() mutable {
    handler(std::move(call), std::move(request));
  });
}

}  // namespace vorlo
