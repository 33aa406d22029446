#pragma once
// The item of an input node's channel.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/broadcast.h"
#include "recorder/audio_types.h"
#include "recorder/run_signal.h"

namespace vorlo {

struct InputBlock {
  Result<SampleMatrix, AudioError> block;
  std::uint32_t sample_rate;
  std::uint16_t channels;
};

// The next block for a consumer of an input node. Lags and capture errors are
// logged ("output receive error: ...") and skipped; nothing once the channel
// has closed, which is logged once as well.
boost::asio::awaitable<std::optional<SampleMatrix>> next_block(
    broadcast::Receiver<InputBlock>& receiver);

// Why a consumer of an input node ended on its own.
inline constexpr const char* kInputStopped = "its input stopped";

// The next block for a consumer that runs under `run`: nothing once `run` has
// ended, or once the input's channel closed, which fails `run`.
boost::asio::awaitable<std::optional<SampleMatrix>> next_block_while(
    broadcast::Receiver<InputBlock>& receiver, RunSignal& run);

}  // namespace vorlo
