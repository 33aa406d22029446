#pragma once
// Typed handler shapes: decode the request, run the method, encode the answer.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/result.h"
#include "proto/decode.h"
#include "net/rpc/response_stream.h"
#include "net/rpc/router.h"
#include "common/runtime.h"

namespace vorlo {

inline RpcStatus undecodable_request() {
  return internal_error("failed to decode Protobuf message");
}

// A method that answers the call itself once the request decoded:
// `method(call, request)`. Server-streaming methods open their stream with
// open_response_stream; unary_method builds on it.
template <typename Request, typename Method>
Handler streaming_method(Method method) {
  return [method = std::move(method)](std::shared_ptr<Call> call, std::string bytes) {
    Request request;
    if (!decode_message(bytes, request)) {
      call->finish(undecodable_request());
      return;
    }
    method(std::move(call), std::move(request));
  };
}

// Ends a unary call with its answer: the message and OK, or the status.
template <typename Answer>
void answer_unary(Call& call, Answer answer) {
  if (!answer.ok()) {
    call.finish(std::move(answer).error());
    return;
  }
  call.send_message(answer.value().SerializeAsString(), [](bool) {});
  call.finish({});
}

// A unary method: `method(metadata, request)` answers a message or a status.
template <typename Request, typename Method>
Handler unary_method(Method method) {
  return streaming_method<Request>([method = std::move(method)](std::shared_ptr<Call> call, Request request) {
    answer_unary(*call, method(call->metadata(), std::move(request)));
  });
}

// A unary method that waits for something (work off the runtime, a timer):
// `method(metadata, request)` is a coroutine that answers a message or a status.
template <typename Request, typename Method>
Handler unary_task(Method method) {
  return streaming_method<Request>([method = std::move(method)](std::shared_ptr<Call> call, Request request) {
    boost::asio::co_spawn(
        runtime(),
        [method, call = std::move(call), request = std::move(request)]() -> boost::asio::awaitable<void> {
          answer_unary(*call, co_await method(call->metadata(), request));
        },
        boost::asio::detached);
  });
}

// A unary method of a service whose handlers share `state`:
// `method(state, metadata, request)`.
template <typename Request, typename State, typename Method>
Handler unary_method_on(State state, Method method) {
  return unary_method<Request>([state = std::move(state), method](const Metadata& metadata, Request request) {
    return method(state, metadata, request);
  });
}

// The coroutine form of unary_method_on: `method(state, metadata, request)`.
template <typename Request, typename State, typename Method>
Handler unary_task_on(State state, Method method) {
  return unary_task<Request>([state = std::move(state), method](const Metadata& metadata, const Request& request) {
    return method(state, metadata, request);
  });
}

}  // namespace vorlo
