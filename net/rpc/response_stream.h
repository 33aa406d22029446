#pragma once
// The sending side of a server stream, written straight to its call: no
// channel and no task of its own in between. It has room for one message: a
// send hands the message to the call at once when the previous one is written,
// and otherwise waits until it is. Copies share the stream; when the last one
// is gone the stream ends with OK (after the message being written).

#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "net/rpc/call.h"
#include "net/rpc/status.h"

namespace vorlo {

class ResponseStream {
 public:
  explicit ResponseStream(std::shared_ptr<Call> call);

  // Sends one encoded message. False once the call is over (the client went
  // away, or the stream was finished). The send holds the stream open until
  // it is through, even when this copy is gone before it is awaited.
  boost::asio::awaitable<bool> send(std::string message) const { return send_on(holder_, std::move(message)); }

  // Ends the stream with `status` now; later sends fail. False when the call
  // was already over.
  bool finish(RpcStatus status) const;

 private:
  struct State;
  struct Holder;
  static boost::asio::awaitable<bool> send_on(std::shared_ptr<Holder> holder, std::string message);
  std::shared_ptr<Holder> holder_;
};

// What a server stream carries: a message, or a status that ends the stream.
template <typename Message>
using StreamItem = std::variant<Message, RpcStatus>;

// A ResponseStream that encodes the messages of one type.
template <typename Message>
class StreamSender {
 public:
  explicit StreamSender(ResponseStream stream) : stream_(std::move(stream)) {}

  // Sends a message, or ends the stream with a status. False once the call is over.
  // (Plain functions returning the stream's own send: no coroutine frame of their own.)
  boost::asio::awaitable<bool> send(StreamItem<Message> item) const {
    if (auto* status = std::get_if<RpcStatus>(&item)) return already(stream_.finish(std::move(*status)));
    return stream_.send(std::get<Message>(item).SerializeAsString());
  }

  // Sends a message already encoded.
  boost::asio::awaitable<bool> send_encoded(std::string message) const { return stream_.send(std::move(message)); }

 private:
  static boost::asio::awaitable<bool> already(bool outcome) { co_return outcome; }

  ResponseStream stream_;
};

// Opens the response stream of a server-streaming call.
template <typename Message>
StreamSender<Message> open_response_stream(std::shared_ptr<Call> call) {
  return StreamSender<Message>(ResponseStream(std::move(call)));
}

}  // namespace vorlo
