#pragma once
// Cross-origin access to the gRPC-Web services: the browser frontend comes
// from another origin (port 8888), and pages elsewhere may call too. Every
// answer says who may read it and exposes the call's status; a preflight
// allows the request headers it asks for, since clients add metadata of their
// own (authorization, request ids) beside the identity headers.

#include <string>

#include <boost/beast/http/fields.hpp>

namespace vorlo::cors {

// Header lines (each ending in CRLF) for any answer to `request`.
std::string answer_headers(const boost::beast::http::fields& request);

// Header lines that answer a preflight `request`, answer_headers included.
std::string preflight_headers(const boost::beast::http::fields& request);

}  // namespace vorlo::cors
