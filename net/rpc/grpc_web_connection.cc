#include "net/rpc/grpc_web_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/event.h"
#include "net/http/request_reader.h"
#include "net/rpc/cors.h"
#include "net/rpc/grpc_timeout.h"
#include "net/rpc/grpc_web_codec.h"
#include "common/runtime.h"

namespace vorlo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Request = http1::RequestParser::value_type;

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::size_t kHeaderLimit = 16 * 1024;
// A message of the largest size taken, in the base64 text form with its frame
// header, fits with room to spare.
constexpr std::size_t kBodyLimit = 6 * 1024 * 1024;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// One chunk of the response body carrying `parts` one after the other, built
// in one buffer.
std::string chunk(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const auto part : parts) size += part.size();
  char line[20];
  const int n = std::snprintf(line, sizeof line, "%zx\r\n", size);
  std::string out;
  out.reserve(static_cast<std::size_t>(n) + size + 2);
  out.append(line, static_cast<std::size_t>(n));
  for (const auto part : parts) out.append(part);
  out.append("\r\n");
  return out;
}

// A response message as the chunk that carries its data frame. The binary
// frame is built in place; the text form must encode the whole frame first.
std::string data_chunk(std::string_view message, grpc_web::Encoding encoding) {
  if (encoding == grpc_web::Encoding::text) return chunk({grpc_web::data_frame(message, encoding)});
  const auto header = grpc_web::data_frame_header(message.size());
  return chunk({std::string_view(header.data(), header.size()), message});
}

class Connection;

class WebCall final : public Call, public std::enable_shared_from_this<WebCall> {
 public:
  WebCall(std::shared_ptr<Connection> connection, Metadata metadata, grpc_web::Encoding encoding,
          std::string cors);

  const Metadata& metadata() const override { return metadata_; }
  void send_message(std::string message, std::function<void(bool)> done) override;
  void finish(RpcStatus status) override;
  void on_done(std::function<void()> callback) override;
  std::optional<Strand> strand() const override;

  // The client went away: fail what waits and tell the listeners. On the strand.
  void abandon();
  // The call's deadline passed: what is still queued is dropped and the call
  // ends with `status` at once, whatever the handler does later. On the strand.
  void expire(RpcStatus status);
  const Event& completed() const { return completed_; }

 private:
  // A message to write: the chunk of its gRPC-Web frame, or (`on_wire`) the
  // unsent rest of bytes already on their way, which must go out before anything else.
  struct Outgoing {
    std::string bytes;
    std::function<void(bool)> done;
    bool on_wire = false;
  };

  void pump();
  // Writes queued messages the socket takes at once, without a write task:
  // with a client that keeps up, every one.
  void write_at_once();
  std::string wire_bytes(Outgoing& message);
  asio::awaitable<void> write_loop();
  std::string stream_headers() const;
  std::string trailers_only(const RpcStatus& status) const;
  void end();

  std::shared_ptr<Connection> connection_;
  Metadata metadata_;
  grpc_web::Encoding encoding_;
  std::string cors_;
  // Everything below is touched on the connection's strand only.
  std::deque<Outgoing> queue_;
  std::vector<std::function<void()>> on_done_;
  std::optional<RpcStatus> final_status_;
  bool headers_sent_ = false;
  bool writing_ = false;
  bool over_ = false;
  Event completed_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Call::Strand strand, tcp::socket socket, std::shared_ptr<const Router> router,
             std::shared_ptr<Drain> drain)
      : strand_(std::move(strand)),
        stream_(std::move(socket)),
        router_(std::move(router)),
        drain_(drain),
        ticket_(std::move(drain)) {}

  asio::awaitable<void> run();

  tcp::socket& socket() { return stream_.socket(); }
  asio::any_io_executor executor() { return stream_.get_executor(); }
  const Call::Strand& strand() const { return strand_; }

 private:
  // Answers one request; false when the connection is to close after it.
  asio::awaitable<bool> answer(const Request& request);
  // Answers a request that could not be read, then closes.
  asio::awaitable<void> refuse(const Request& request, std::optional<http::status> answer);
  asio::awaitable<bool> run_call(const Request& request, grpc_web::Encoding encoding,
                                 Result<std::string, RpcStatus> message);
  asio::awaitable<bool> peer_closed();
  asio::awaitable<void> write_raw(std::string bytes);
  asio::awaitable<void> write_plain(http::status status, bool keep_alive, const Request& request,
                                    std::string extra_headers = {});

  Call::Strand strand_;  // the executor of `stream_`
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<Drain> drain_;
  Drain::Ticket ticket_;
};

WebCall::WebCall(std::shared_ptr<Connection> connection, Metadata metadata,
                 grpc_web::Encoding encoding, std::string cors)
    : connection_(std::move(connection)),
      metadata_(std::move(metadata)),
      encoding_(encoding),
      cors_(std::move(cors)) {}

std::optional<Call::Strand> WebCall::strand() const { return connection_->strand(); }

// Runs at once when the sender is on the connection's strand (a viewer's
// tasks are, when the viewer connected over gRPC-Web): the message goes
// straight to the socket.
void WebCall::send_message(std::string message, std::function<void(bool)> done) {
  asio::dispatch(connection_->strand(), [self = shared_from_this(), message = std::move(message),
                                         done = std::move(done)]() mutable {
    if (self->over_ || self->final_status_) {
      done(false);
      return;
    }
    self->queue_.push_back({data_chunk(message, self->encoding_), std::move(done)});
    self->pump();
  });
}

void WebCall::finish(RpcStatus status) {
  asio::post(connection_->executor(), [self = shared_from_this(), status = std::move(status)]() mutable {
    if (self->over_ || self->final_status_) return;
    self->final_status_ = std::move(status);
    self->pump();
  });
}

void WebCall::on_done(std::function<void()> callback) {
  asio::post(connection_->executor(), [self = shared_from_this(), callback = std::move(callback)] {
    if (self->over_) {
      callback();
    } else {
      self->on_done_.push_back(callback);
    }
  });
}

void WebCall::pump() {
  if (writing_) return;
  write_at_once();
  if (queue_.empty() && !final_status_) return;
  writing_ = true;
  asio::co_spawn(connection_->executor(), write_loop(), asio::detached);
}

// The bytes of a message as they go on the wire: a chunk of the response
// body, after the response's headers for the first.
std::string WebCall::wire_bytes(Outgoing& message) {
  if (message.on_wire || headers_sent_) return std::move(message.bytes);
  headers_sent_ = true;
  return stream_headers() + message.bytes;
}

void WebCall::write_at_once() {
  const int socket = connection_->socket().native_handle();
  while (!over_ && !queue_.empty()) {
    Outgoing message = std::move(queue_.front());
    queue_.pop_front();
    const bool headers_were_sent = headers_sent_;
    std::string bytes = wire_bytes(message);
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(bytes.size())) {
      message.done(true);
      continue;
    }
    // The write task takes over, and learns of any error itself.
    if (sent > 0) {
      queue_.push_front({bytes.substr(static_cast<std::size_t>(sent)), std::move(message.done), true});
    } else {
      // Nothing went: the message goes back as its wire bytes. With the
      // response's headers in them it must go out whatever comes, as the
      // headers are not built twice.
      message.bytes = std::move(bytes);
      message.on_wire = message.on_wire || !headers_were_sent;
      queue_.push_front(std::move(message));
    }
    return;
  }
}

asio::awaitable<void> WebCall::write_loop() {
  auto self = shared_from_this();
  while (!over_) {
    if (!queue_.empty()) {
      Outgoing message = std::move(queue_.front());
      queue_.pop_front();
      std::string out = wire_bytes(message);
      auto [ec, written] = co_await asio::async_write(connection_->socket(), asio::buffer(out), tuple_awaitable);
      message.done(!ec);
      if (ec) abandon();
      continue;
    }
    if (!final_status_) break;
    std::string out = headers_sent_
                          ? chunk({grpc_web::trailer_frame(*final_status_, encoding_)}) + "0\r\n\r\n"
                          : trailers_only(*final_status_);
    auto [ec, written] = co_await asio::async_write(connection_->socket(), asio::buffer(out), tuple_awaitable);
    if (ec) {
      abandon();
    } else {
      end();
    }
  }
  writing_ = false;
}

std::string WebCall::stream_headers() const {
  return "HTTP/1.1 200 OK\r\ncontent-type: " + std::string(grpc_web::response_content_type(encoding_)) +
         "\r\ntransfer-encoding: chunked\r\n" + cors_ + "\r\n";
}

// A call that ends before any message carries its status in the headers.
std::string WebCall::trailers_only(const RpcStatus& status) const {
  std::string out = "HTTP/1.1 200 OK\r\ncontent-type: " +
                    std::string(grpc_web::response_content_type(encoding_)) +
                    "\r\ngrpc-status: " + std::to_string(static_cast<int>(status.code)) + "\r\n";
  if (!status.message.empty()) out += "grpc-message: " + grpc_web::percent_encode(status.message) + "\r\n";
  return out + "content-length: 0\r\n" + cors_ + "\r\n";
}

void WebCall::abandon() {
  if (over_) return;
  for (auto& message : queue_) message.done(false);
  queue_.clear();
  end();
}

void WebCall::expire(RpcStatus status) {
  if (over_ || final_status_) return;
  // A message partly on the wire is finished first, or the body's framing breaks.
  std::optional<Outgoing> partly_sent;
  if (!queue_.empty() && queue_.front().on_wire) {
    partly_sent = std::move(queue_.front());
    queue_.pop_front();
  }
  for (auto& message : queue_) message.done(false);
  queue_.clear();
  if (partly_sent) queue_.push_back(std::move(*partly_sent));
  final_status_ = std::move(status);
  pump();
}

void WebCall::end() {
  over_ = true;
  auto callbacks = std::move(on_done_);
  on_done_.clear();
  for (auto& callback : callbacks) callback();
  completed_.set();
}

asio::awaitable<void> Connection::run() {
  auto self = shared_from_this();
  for (;;) {
    http1::RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    const int socket = stream_.socket().native_handle();
    if (!drain_->waiting_idle(socket)) co_return;
    auto read = co_await http1::read_request(stream_, buffer_, parser, kRequestTimeout);
    drain_->done_waiting(socket);
    if (!read) {
      co_await refuse(parser.get(), read.error().answer);
      co_return;
    }
    if (!co_await answer(parser.get()) || drain_->draining()) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
  }
}

asio::awaitable<bool> Connection::answer(const Request& request) {
  const bool keep_alive = request.keep_alive();
  if (request.method() == http::verb::options) {
    std::string preflight_answer = "HTTP/1.1 204 No Content\r\n" + cors::preflight_headers(request) +
                                   (keep_alive ? "" : "connection: close\r\n") + "\r\n";
    co_await write_raw(std::move(preflight_answer));
    co_return keep_alive;
  }
  if (request.method() != http::verb::post) {
    std::string allow = "allow: POST, OPTIONS\r\n";
    co_await write_plain(http::status::method_not_allowed, keep_alive, request, std::move(allow));
    co_return keep_alive;
  }
  const auto encoding = grpc_web::encoding_of(request[http::field::content_type]);
  if (!encoding) {
    co_await write_plain(http::status::unsupported_media_type, keep_alive, request);
    co_return keep_alive;
  }
  // Arguments of a co_await are built first: GCC 12 destroys temporaries
  // inside a co_await expression twice.
  auto message = grpc_web::decode_request(request.body(), *encoding);
  const bool client_stayed = co_await run_call(request, *encoding, std::move(message));
  co_return client_stayed && keep_alive;
}

// A gRPC-Web call whose body is over the limit gets the status HTTP/2 gives a
// message over the limit; every other refusal is plain HTTP.
asio::awaitable<void> Connection::refuse(const Request& request, std::optional<http::status> answer) {
  if (!answer) co_return;
  const auto encoding = grpc_web::encoding_of(request[http::field::content_type]);
  if (answer == http::status::payload_too_large && request.method() == http::verb::post && encoding) {
    Result<std::string, RpcStatus> refused = err(RpcStatus{
        StatusCode::resource_exhausted, "request body larger than max (" + std::to_string(kBodyLimit) + " bytes)"});
    co_await run_call(request, *encoding, std::move(refused));
  } else {
    co_await write_plain(*answer, false, request);
  }
  co_await http1::close_gracefully(stream_);
}

// Runs one call to its end, or to its deadline. False when the client went
// away meanwhile.
asio::awaitable<bool> Connection::run_call(const Request& request, grpc_web::Encoding encoding,
                                           Result<std::string, RpcStatus> message) {
  Metadata metadata;
  for (const auto& field : request) {
    metadata.add(std::string(field.name_string()), std::string(field.value()));
  }
  auto call = std::make_shared<WebCall>(shared_from_this(), std::move(metadata), encoding,
                                        cors::answer_headers(request));
  asio::steady_timer deadline(executor(), asio::steady_timer::time_point::max());
  if (const auto timeout = parse_grpc_timeout(request["grpc-timeout"])) deadline.expires_after(*timeout);
  const std::string target(request.target());
  router_->dispatch(target.substr(0, target.find('?')), call, std::move(message));
  auto outcome = co_await (call->completed().wait() || peer_closed() || deadline.async_wait(tuple_awaitable));
  if (outcome.index() == 1 && std::get<1>(outcome)) {
    call->abandon();
    co_return false;
  }
  if (outcome.index() == 2) call->expire({StatusCode::deadline_exceeded, "Deadline Exceeded"});
  if (!call->completed().is_set()) co_await call->completed().wait();
  co_return true;
}

// Watches the socket during a call: true when the client closed it, false
// when it sent more bytes (kept for the next request).
asio::awaitable<bool> Connection::peer_closed() {
  auto [ec, read] = co_await stream_.socket().async_read_some(buffer_.prepare(4096), tuple_awaitable);
  if (ec == asio::error::operation_aborted) co_return false;
  if (ec) co_return true;
  buffer_.commit(read);
  co_return false;
}

asio::awaitable<void> Connection::write_raw(std::string bytes) {
  co_await asio::async_write(stream_.socket(), asio::buffer(bytes), tuple_awaitable);
}

asio::awaitable<void> Connection::write_plain(http::status status, bool keep_alive, const Request& request,
                                             std::string extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(static_cast<unsigned>(status)) + " " +
                    std::string(http::obsolete_reason(status)) + "\r\ncontent-length: 0\r\n" +
                    extra_headers + cors::answer_headers(request) +
                    (keep_alive ? "" : "connection: close\r\n") + "\r\n";
  co_await write_raw(std::move(out));
}

}  // namespace

void serve_grpc_web(tcp::socket socket, std::shared_ptr<const Router> router, std::shared_ptr<Drain> drain) {
  auto strand = asio::make_strand(runtime());
  tcp::socket on_strand(strand);
  beast::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return;
  on_strand.assign(protocol, socket.release(), ec);
  if (ec) return;
  auto connection =
      std::make_shared<Connection>(strand, std::move(on_strand), std::move(router), std::move(drain));
  asio::co_spawn(strand, connection->run(), asio::detached);
}

}  // namespace vorlo
