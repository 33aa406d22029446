#pragma once
// An address in the usual host:port form, e.g. 0.0.0.0:9000.

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace vorlo {

inline std::string host_port(const boost::asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace vorlo
