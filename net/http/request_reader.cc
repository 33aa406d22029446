/*
 * Reads one request from a connection under a single overall timer and turns each failure into the
 * answer it is owed, and closes connections without losing the last answer. read_request races
 * read_framed against a steady timer, so whichever finishes first cancels the other. read_framed
 * reads the header, checks its Transfer-Encoding through transfer_coding_refusal, sends 100
 * Continue when asked, and only then reads the body.
 */
#include "net/http/request_reader.h"

#include <array>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "net/http/body_framing.h"
#include "net/http/field_values.h"

namespace vorlo::http1 {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;

// Errors come back as the first tuple element instead of being thrown.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// How long a closing connection keeps draining what the client still sends.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The answer owed for a request that failed to read with `ec`.
ReadFailure failure_of(const beast::error_code& ec, const RequestParser& parser) {
  if (ec == http::error::header_limit) return {http::status::request_header_fields_too_large};
  if (ec == http::error::body_limit) return {http::status::payload_too_large};
  // The client closed, before or during a request: no answer.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return {};
  // Other errors of Beast's HTTP category get 400 only once some bytes arrived; errors of any
  // other category get nothing.
  if (ec.category() == http::make_error_code(http::error::bad_target).category() && parser.got_some()) {
    return {http::status::bad_request};
  }
  return {};
}

// The refusal owed for the framing of a request whose header has been read.
std::optional<http::status> framing_refusal(const RequestParser::value_type& request) {
  if (request.count(http::field::transfer_encoding) == 0) return std::nullopt;
  // An HTTP/1.0 peer cannot mean a coding: its framing is faulty.
  if (request.version() < 11) return http::status::bad_request;
  return transfer_coding_refusal(joined_values(request, http::field::transfer_encoding));
}

bool expects_continue(const RequestParser::value_type& request) {
  const auto expect = request[http::field::expect];
  return request.version() >= 11 && beast::iequals(expect, "100-continue");
}

asio::awaitable<Result<Unit, ReadFailure>> read_framed(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                       RequestParser& parser) {
  auto [header_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
  if (header_error) co_return err(failure_of(header_error, parser));
  if (const auto refusal = framing_refusal(parser.get())) co_return err(ReadFailure{refusal});
  // A header that already completes the request, such as one with Content-Length 0, gets no 100
  // Continue.
  if (parser.is_done()) co_return Unit{};
  if (expects_continue(parser.get())) {
    auto [write_error, written] =
        co_await asio::async_write(stream.socket(), asio::buffer(kContinue), kNoThrow);
    if (write_error) co_return err(ReadFailure{});
  }
  auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  if (body_error) co_return err(failure_of(body_error, parser));
  co_return Unit{};
}

}  // namespace

asio::awaitable<Result<Unit, ReadFailure>> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                        RequestParser& parser,
                                                        std::chrono::steady_clock::duration deadline) {
  // The stream's own timeout stays off, so only the timer below bounds the whole request.
  stream.expires_never();
  asio::steady_timer timer(stream.get_executor(), deadline);
  auto outcome = co_await (read_framed(stream, buffer, parser) || timer.async_wait(kNoThrow));
  // Index 1 means the timer finished first; a connection that got no byte of a new request closes
  // without an answer.
  if (outcome.index() == 1) {
    // The read was cancelled mid-request: the answer closes the connection.
    if (parser.got_some()) co_return err(ReadFailure{http::status::request_timeout});
    co_return err(ReadFailure{});
  }
  co_return std::get<0>(std::move(outcome));
}

asio::awaitable<void> close_gracefully(beast::tcp_stream& stream) {
  beast::error_code ignored;
  // Shutting only the sending side ends the answer for the client while this side can still read.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  // Draining is bounded by kLingerTimeout; the loop ends on end of stream, any error, or that
  // expiry.
  stream.expires_after(kLingerTimeout);
  std::array<char, 4096> discard;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(discard), kNoThrow);
    if (ec) break;
  }
  stream.close();
}

}  // namespace vorlo::http1
