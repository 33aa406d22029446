#pragma once
// Reads one HTTP/1.1 request, the same way on both ports: the whole request
// within one deadline; the body's framing checked before the body is read, so
// that a body is never taken for the next request; and a client that waits
// for "100 Continue" before sending its body is told to go on.

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/result.h"

namespace vorlo::http1 {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A request that could not be read: the answer it is owed before the
// connection closes, or nothing when none is owed (the client hung up, or an
// idle connection stayed silent).
struct ReadFailure {
  std::optional<boost::beast::http::status> answer;
};

// Fills `parser` (with its header and body limits set) from `stream`. A
// deadline that passes once part of the request has arrived is answered with
// 408; header and body limits with 431 and 413; malformed requests with 400;
// a Transfer-Encoding other than chunked with 501, or 400 when chunked is not
// its final coding. The stream's own timeout is left unset.
boost::asio::awaitable<Result<Unit, ReadFailure>> read_request(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
    std::chrono::steady_clock::duration deadline);

// Closes after a final answer: stops sending, then reads and drops what the
// client still sends for a short while, so that closing with unread bytes
// does not reset the connection before the client has read the answer.
boost::asio::awaitable<void> close_gracefully(boost::beast::tcp_stream& stream);

}  // namespace vorlo::http1
