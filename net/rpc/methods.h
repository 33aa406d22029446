#pragma once
// Typed handler shapes: decode the request, run the method, encode the answer.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/async_channel.h"
#include "common/result.h"
#include "proto/decode.h"
#include "net/rpc/router.h"
#include "common/runtime.h"

namespace vorlo {

inline RpcStatus undecodable_request() {
  return internal_error("failed to decode Protobuf message");
}

// A method that answers the call itself once the request decoded:
// `method(call, request)`. Server-streaming methods typically open the stream
// with open_response_stream; unary_method builds on it.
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

// What a server stream carries: a message, or a status that ends the stream.
template <typename Message>
using StreamItem = std::variant<Message, RpcStatus>;

template <typename Message>
using StreamSender = typename AsyncChannel<StreamItem<Message>>::Sender;

// Opens a response stream on `call` fed by a channel of `capacity` items. The
// stream ends with OK once every sender is gone, with the status of a status
// item, or when the client goes away (sends fail from then on).
template <typename Message>
StreamSender<Message> open_response_stream(std::shared_ptr<Call> call, std::size_t capacity) {
  auto [sender, receiver] = AsyncChannel<StreamItem<Message>>::create(capacity);
  call->on_done(receiver.closer());
  boost::asio::co_spawn(
      runtime(),
      [call, receiver = std::move(receiver)]() mutable -> boost::asio::awaitable<void> {
        for (;;) {
          auto item = co_await receiver.receive();
          if (!item) break;
          if (auto* status = std::get_if<RpcStatus>(&*item)) {
            call->finish(std::move(*status));
            co_return;
          }
          if (!co_await send_on(*call, std::get<Message>(*item).SerializeAsString())) co_return;
        }
        call->finish({});
      },
      boost::asio::detached);
  return std::move(sender);
}

}  // namespace vorlo
