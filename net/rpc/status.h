/*
 * Status codes keep gRPC's own numeric values, so the list skips numbers such as 7 and 9 to 11; a
 * default RpcStatus is OK with an empty message, which is what an empty brace initializer
 * produces.
 */
#pragma once
// A call's outcome as gRPC reports it: a code and a message.

#include <string>

namespace vorlo {

enum class StatusCode : int {
  ok = 0,
  cancelled = 1,
  unknown = 2,
  invalid_argument = 3,
  deadline_exceeded = 4,
  not_found = 5,
  already_exists = 6,
  resource_exhausted = 8,
  unimplemented = 12,
  internal = 13,
  unavailable = 14,
};

struct RpcStatus {
  StatusCode code = StatusCode::ok;
  std::string message;

  // Only the code decides: an OK status with a message still counts as OK.
  bool ok() const { return code == StatusCode::ok; }
};

inline RpcStatus invalid_argument(std::string message) {
  return {StatusCode::invalid_argument, std::move(message)};
}
inline RpcStatus not_found(std::string message) { return {StatusCode::not_found, std::move(message)}; }
inline RpcStatus already_exists(std::string message) {
  return {StatusCode::already_exists, std::move(message)};
}
inline RpcStatus unavailable(std::string message) {
  return {StatusCode::unavailable, std::move(message)};
}
inline RpcStatus internal_error(std::string message) {
  return {StatusCode::internal, std::move(message)};
}

}  // namespace vorlo
