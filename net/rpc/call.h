#pragma once
// One server call as the handlers see it, whichever transport carries it
// (gRPC over HTTP/2 or gRPC-Web over HTTP/1.1).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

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

  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  // The strand the call's connection works on, when it has one: a task that
  // sends on the call from there hands its messages over without a post.
  virtual std::optional<Strand> strand() const { return std::nullopt; }
};

}  // namespace vorlo
