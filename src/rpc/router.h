#pragma once
// Routes a call by its exact path to the handler of the method. Both
// transports dispatch through one router, so every method is written once.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "src/rpc/call.h"

namespace vorlo {

using Handler = std::function<void(std::shared_ptr<Call> call, std::string request)>;

class Router {
 public:
  void add(std::string path, Handler handler);

  // Runs the handler of `path` as a task on the runtime; a path that names no
  // method is answered with UNIMPLEMENTED and no handler runs.
  void dispatch(const std::string& path, std::shared_ptr<Call> call, std::string request) const;

 private:
  std::unordered_map<std::string, Handler> handlers_;
};

}  // namespace vorlo
