/*
 * Pulls usable sample blocks from an input node's broadcast channel for its consumers. Lags and
 * failed captures are logged and skipped, and a closed channel ends the stream. next_block_while
 * wraps this in a run signal.
 */
#include "graph/nodes/input_block.h"

#include "common/log.h"

namespace vorlo {
namespace {

void log_receive_error(const std::string& debug_text) {
  log_out("output receive error: " + debug_text);
}

}  // namespace

boost::asio::awaitable<std::optional<SampleMatrix>> next_block(
    broadcast::Receiver<InputBlock>& receiver) {
  for (;;) {
    auto received = co_await receiver.recv();
    if (auto* lagged = std::get_if<broadcast::Lagged>(&received)) {
      log_receive_error(broadcast::debug_text(*lagged));
      continue;
    }
    if (auto* closed = std::get_if<broadcast::Closed>(&received)) {
      log_receive_error(broadcast::debug_text(*closed));
      co_return std::nullopt;
    }
    auto& item = std::get<InputBlock>(received);
    if (!item.block.ok()) {
      log_receive_error(item.block.error().debug_text());
      continue;
    }
    co_return std::move(item.block).value();
  }
}

boost::asio::awaitable<std::optional<SampleMatrix>> next_block_while(
    broadcast::Receiver<InputBlock>& receiver, RunSignal& run) {
  if (run.ended()) co_return std::nullopt;
  auto block = co_await next_block(receiver);
  if (!block) run.fail(kInputStopped);
  // run is checked again after the wait because it may end while the receive is pending; a block
  // that arrives then is dropped.
  if (run.ended()) co_return std::nullopt;
  co_return block;
}

}  // namespace vorlo
