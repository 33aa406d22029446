/*
 * Runs the frontend listener on the shared runtime. start_frontend opens, binds and listens
 * synchronously, reporting the first failing step as one error line. It then detaches the accept
 * loop, which gives each accepted socket its own strand and its own detached serve_connection
 * coroutine. Failed accepts go through AcceptBackoff and successful ones reset it. spawn_frontend
 * posts the same start onto the runtime and logs its error, since no caller is left to receive it.
 */
#include "net/frontend/frontend.h"

#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "net/frontend/connection.h"
#include "net/tcp/accept_backoff.h"
#include "net/tcp/host_port.h"
#include "common/runtime.h"

namespace vorlo {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string binding_error(const tcp::endpoint& address, const boost::system::error_code& ec) {
  std::ostringstream line;
  line << "error binding to " << address << ": " << ec.message();
  return line.str();
}

asio::awaitable<void> accept_connections(tcp::acceptor acceptor, std::filesystem::path root) {
  constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
  boost::system::error_code ignored;
  // If local_endpoint fails, the ignored error leaves a default endpoint here and the loop still
  // runs.
  AcceptBackoff backoff(host_port(acceptor.local_endpoint(ignored)));
  for (;;) {
    // Each connection gets a strand: its coroutine and the stream's timeout
    // handler never run at the same time on the runtime's threads.
    tcp::socket socket(asio::make_strand(runtime()));
    auto [ec] = co_await acceptor.async_accept(socket, no_throw);
    if (ec) {
      // A failed accept never ends the loop; the awaited backoff runs before the next attempt.
      co_await backoff.after_failure(ec);
      continue;
    }
    backoff.succeeded();
    const auto executor = socket.get_executor();
    // The coroutine runs on the socket's strand, and `root` is copied because the loop keeps it
    // for later connections.
    asio::co_spawn(executor, frontend::serve_connection(std::move(socket), root), asio::detached);
  }
}

}  // namespace

Result<tcp::endpoint, std::string> start_frontend(tcp::endpoint address,
                                                  std::filesystem::path root) {
  tcp::acceptor acceptor(runtime_executor());
  boost::system::error_code ec;
  acceptor.open(address.protocol(), ec);
  // Each step runs only while `ec` is clear, so `ec` ends up holding the first failure.
  // reuse_address allows rebinding while old connections linger in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(address, ec);
  if (!ec) acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  // With port 0 in `address`, this yields the port the system chose; a failure here is caught by
  // the check below as well.
  const tcp::endpoint bound = ec ? tcp::endpoint() : acceptor.local_endpoint(ec);
  // Returning here destroys the acceptor, which closes its socket.
  if (ec) return err(binding_error(address, ec));
  asio::co_spawn(runtime_executor(), accept_connections(std::move(acceptor), std::move(root)),
                 asio::detached);
  return bound;
}

void spawn_frontend(tcp::endpoint address, std::filesystem::path root) {
  // The lambda is mutable so that the captured root can be moved once more into start_frontend.
  asio::post(runtime_executor(), [address, root = std::move(root)]() mutable {
    if (auto started = start_frontend(address, std::move(root)); !started) {
      log_err(started.error());
    }
  });
}

}  // namespace vorlo
