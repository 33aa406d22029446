#pragma once
// The HTTP/2 side: grpc++ serves every path through one generic callback
// service whose reactors hand calls to the router.

#include <memory>

#include <grpcpp/generic/async_generic_service.h>

#include "net/rpc/router.h"

namespace vorlo {

class GrpcGenericService final : public grpc::CallbackGenericService {
 public:
  explicit GrpcGenericService(std::shared_ptr<const Router> router) : router_(std::move(router)) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

 private:
  std::shared_ptr<const Router> router_;
};

}  // namespace vorlo
