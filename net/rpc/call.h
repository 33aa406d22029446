#pragma once
// One server call as the handlers see it, whichever transport carries it
// (gRPC over HTTP/2 or gRPC-Web over HTTP/1.1).

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/rpc/metadata.h"
#include "net/rpc/status.h"

namespace vorlo {

class Call {
 public:
  virtual ~Call() = default;

  virtual const Metadata& metadata() const = 0;

  // Sends one encoded response message; `done(true)` once it was handed to
  // the connection, `done(false)` when the call ended first. One at a time.
  virtual void send_message(std::string message, std::function<void(bool)> done) = 0;

  // Ends the call with `status`; later sends fail. Only the first finish counts.
  virtual void finish(RpcStatus status) = 0;

  // Runs `callback` once when the call is over for any reason: finished,
  // cancelled by the client, or its connection lost. Runs at once if it is.
  virtual void on_done(std::function<void()> callback) = 0;
};

// Awaitable form of Call::send_message.
inline boost::asio::awaitable<bool> send_on(Call& call, std::string message) {
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
      [&call, &message](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        call.send_message(std::move(message), [shared, executor](bool ok) {
          boost::asio::post(executor, [shared, ok] { std::move (*shared)(ok); });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace vorlo
