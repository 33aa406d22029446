/*
 * Serves one client connection as a loop of requests. Each round reads a request under the idle
 * timeout, builds the answer with respond, and writes it with a fresh deadline. The loop repeats
 * while both sides keep the connection alive. A read failure that carries an HTTP status gets one
 * empty closing answer first, and every exit except a write timeout ends with a graceful close.
 */
#include "net/frontend/connection.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include "net/frontend/static_files.h"
#include "net/http/request_reader.h"

namespace vorlo::frontend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

// Awaited operations hand back their error code instead of throwing, so a failed read or write
// never unwinds the coroutine.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> send_closing_answer(beast::tcp_stream& stream, http::status status) {
  // Version 11 means HTTP/1.1; the result of the write is dropped because the connection closes
  // right after it either way.
  http::response<http::empty_body> response(status, 11);
  response.keep_alive(false);
  response.content_length(0);
  stream.expires_after(kIdleTimeout);
  co_await http::async_write(stream, response, kNoThrow);
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::filesystem::path root) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    // Each message needs a fresh parser, while `buffer` lives across rounds because it may already
    // hold bytes of the next pipelined request.
    http1::RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    auto read = co_await http1::read_request(stream, buffer, parser, kIdleTimeout);
    if (!read) {
      if (const auto status = read.error().answer) co_await send_closing_answer(stream, *status);
      break;
    }

    http::message_generator response = respond(parser.get(), root);
    // Read before the generator is moved into async_write.
    const bool keep_alive = response.keep_alive();
    stream.expires_after(kIdleTimeout);
    auto [write_error, written] = co_await beast::async_write(stream, std::move(response), kNoThrow);
    // The stream closes its socket when its deadline passes, so a graceful close would have
    // nothing left to act on.
    if (write_error == beast::error::timeout) co_return;
    if (write_error || !keep_alive) break;
  }
  co_await http1::close_gracefully(stream);
}

}  // namespace vorlo::frontend
