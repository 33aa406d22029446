// The LED controller reading whatever a device sends back while it is
// configured and sent colours: no reply may crash it or make it read past
// what arrived, and every operation ends (a line that runs dry times out).

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include <fuzzer/FuzzedDataProvider.h>

#include "hardware/led_serial_controller.h"

namespace {

// A device that has sent `replies` and then stays silent.
class ScriptedLine final : public vorlo::ByteLine {
 public:
  explicit ScriptedLine(std::span<const std::uint8_t> replies) : replies_(replies) {}

  vorlo::Result<vorlo::Unit, vorlo::IoError> write_all(std::span<const std::uint8_t>) override {
    return vorlo::Unit{};
  }

  vorlo::Result<vorlo::Unit, vorlo::IoError> read_exact(std::span<std::uint8_t> bytes) override {
    if (bytes.size() > replies_.size()) {
      replies_ = {};
      return vorlo::err(vorlo::IoError{ETIMEDOUT, "Connection timed out"});
    }
    std::copy_n(replies_.begin(), bytes.size(), bytes.begin());
    replies_ = replies_.subspan(bytes.size());
    return vorlo::Unit{};
  }

 private:
  std::span<const std::uint8_t> replies_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  proto::grpc::Lights lights;
  const int strips = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < strips; ++i) {
    auto* strip = lights.add_strips();
    strip->set_pin(input.ConsumeIntegralInRange<std::int32_t>(-200, 200));
    strip->set_num_lights(input.ConsumeIntegral<std::int32_t>());
  }
  const int colours = input.ConsumeIntegralInRange(0, 8);
  const auto replies = input.ConsumeRemainingBytes<std::uint8_t>();

  auto controller =
      vorlo::LEDSerialController::over(std::move(lights), std::make_unique<ScriptedLine>(replies));
  (void)controller.configure();
  for (int i = 0; i < colours; ++i) {
    (void)controller.update_color({static_cast<std::uint8_t>(i), 0x80, 0xff});
  }
  return 0;
}
