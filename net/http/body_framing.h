#pragma once
// Request body framing by Transfer-Encoding. The only coding this server
// understands is chunked; any other list must not be guessed at, or a body
// could be read as the next request.

#include <optional>
#include <string_view>

#include <boost/beast/http/status.hpp>

namespace vorlo::http1 {

// The refusal owed to a request whose Transfer-Encoding field lines (joined
// with commas) read `codings`: nothing for exactly "chunked" (in any case,
// with optional white space), 400 when chunked is not the final coding, 501
// for codings before a final chunked.
std::optional<boost::beast::http::status> transfer_coding_refusal(std::string_view codings);

}  // namespace vorlo::http1
