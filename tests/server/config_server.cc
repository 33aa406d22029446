// A server with a chosen configuration, for tests that need limits or a short
// viewer timeout. Serves until "stop" arrives on standard input; exits at EOF.
//
//   vorlo_config_server [--port N] [--max-sessions N] [--max-viewers N]
//                       [--viewer-timeout SECONDS]

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.h"
#include "common/runtime.h"
#include "src/server_state.h"

int main(int argc, char** argv) {
  vorlo::Config config;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
    if (option == "--port") {
      config.start.port = static_cast<std::uint16_t>(value);
    } else if (option == "--max-sessions") {
      config.start.max_sessions = value;
    } else if (option == "--max-viewers") {
      config.start.max_viewers = value;
    } else if (option == "--viewer-timeout") {
      config.start.viewer_timeout = value;
    } else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  auto [shutdown_sender, shutdown_receiver] = vorlo::Watch<bool>::create(false);
  auto server = std::make_shared<vorlo::VorloServer>(config, std::move(shutdown_receiver));
  boost::asio::co_spawn(
      vorlo::runtime(),
      [server]() -> boost::asio::awaitable<void> {
        auto served = co_await server->serve();
        if (!served) vorlo::log_err("failed to run vorlo: " + served.error());
      },
      boost::asio::detached);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "stop") shutdown_sender.send(true);
  }
  std::_Exit(0);
}
