#include "net/frontend/connection.h"

#include <array>
#include <chrono>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "net/frontend/static_files.h"

namespace vorlo::frontend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kIdleTimeout = std::chrono::seconds(30);
// How long a closing connection keeps draining what the client still sends,
// so that the close does not reset the connection before the answer is read.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The answer owed for a request that could not be read, if any: a client
// that hung up or went silent gets none.
std::optional<http::status> answer_to_read_error(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
    return http::status::bad_request;
  }
  return std::nullopt;
}

asio::awaitable<void> send_closing_answer(beast::tcp_stream& stream, http::status status) {
  http::response<http::empty_body> response(status, 11);
  response.keep_alive(false);
  response.content_length(0);
  stream.expires_after(kIdleTimeout);
  co_await http::async_write(stream, response, kNoThrow);
}

asio::awaitable<void> close_gracefully(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream.expires_after(kLingerTimeout);
  std::array<char, 4096> discard;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(discard), kNoThrow);
    if (ec) break;
  }
  stream.close();
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::filesystem::path root) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(kIdleTimeout);
    auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (read_error == beast::error::timeout) co_return;  // the stream has closed itself
    if (read_error) {
      if (const auto status = answer_to_read_error(read_error)) {
        co_await send_closing_answer(stream, *status);
      }
      break;
    }

    http::message_generator response = respond(parser.get(), root);
    const bool keep_alive = response.keep_alive();
    stream.expires_after(kIdleTimeout);
    auto [write_error, written] = co_await beast::async_write(stream, std::move(response), kNoThrow);
    if (write_error == beast::error::timeout) co_return;
    if (write_error || !keep_alive) break;
  }
  co_await close_gracefully(stream);
}

}  // namespace vorlo::frontend
