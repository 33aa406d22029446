#pragma once
// The asynchronous runtime every task of the server runs on: one io_context
// driven by a small pool of threads. It is created on first use and never torn
// down, so nothing races with interpreter or process exit.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace vorlo {

boost::asio::io_context& runtime();
boost::asio::any_io_executor runtime_executor();

}  // namespace vorlo
