#pragma once
// The static file server of the browser frontend: plain HTTP/1.1 on its own
// listener, running on the shared runtime and never stopped.

#include <filesystem>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "common/result.h"

namespace vorlo {

// Binds `address` now and, on success, serves `root` there from a detached
// task for as long as the process lives; returns the bound address (useful
// with port 0). The error is the line "error binding to <address>: <reason>".
// A relative `root` is resolved against the working directory at the time of
// each request, not of this call.
Result<boost::asio::ip::tcp::endpoint, std::string> start_frontend(
    boost::asio::ip::tcp::endpoint address, std::filesystem::path root);

// start_frontend as a detached task of its own: returns at once; if binding
// fails the task ends with the error line on standard error.
void spawn_frontend(boost::asio::ip::tcp::endpoint address, std::filesystem::path root);

}  // namespace vorlo
