#pragma once
// One accepted client connection of the static file server.

#include <filesystem>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vorlo::frontend {

// Answers requests on `socket` one after another for as long as the client
// keeps the connection alive. Malformed requests get 400, oversized header
// blocks 431, oversized bodies 413, unknown transfer codings 501, a request
// still incomplete after 30 seconds 408, each followed by a close; a client
// that stays silent for 30 seconds is disconnected.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::filesystem::path root);

}  // namespace vorlo::frontend
