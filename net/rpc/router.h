#pragma once
// Routes a call by its exact path to the handler of the method. Both
// transports dispatch through one router, so every method is written once.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/result.h"
#include "net/rpc/call.h"
#include "net/rpc/status.h"

namespace vorlo {

using Handler = std::function<void(std::shared_ptr<Call> call, std::string request)>;

class Router {
 public:
  void add(std::string path, Handler handler);

  // Runs the handler of `path` as a task on the runtime with the request
  // body. A path that names no method is answered with UNIMPLEMENTED whatever
  // the body; otherwise a body the transport could not read ends the call
  // with its status. In both cases no handler runs.
  void dispatch(const std::string& path, std::shared_ptr<Call> call,
                Result<std::string, RpcStatus> request) const;

 private:
  std::unordered_map<std::string, Handler> handlers_;
};

}  // namespace vorlo
