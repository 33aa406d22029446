#pragma once
// The answer of the static file route to one parsed request.

#include <filesystem>

#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vorlo::frontend {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// GET and HEAD serve the file the target names below `root` (see
// request_path.h), with validators, conditional answers and single byte
// ranges; a Range with several ranges gets the whole file. Every other method
// gets 405.
boost::beast::http::message_generator respond(const Request& request,
                                              const std::filesystem::path& root);

}  // namespace vorlo::frontend
