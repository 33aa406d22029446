// ListAudioDevices: the capture devices a person can pick, by the names
// AddAudioInputStream takes.

#include "recorder/device_listing.h"
#include "src/controller/controller_service.h"
#include "src/controller/device_work.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

// The sound server is given a little longer than the caller waits, so the
// caller answers first and the listing thread still ends.
constexpr auto kSoundServerDeadline = kDeviceDeadline + std::chrono::seconds(1);

AudioDevice to_message(const CaptureDevice& device) {
  AudioDevice message;
  message.set_name(device.name);
  message.set_description(device.description);
  message.set_is_default(device.is_default);
  message.set_is_monitor(device.is_monitor);
  message.set_sample_rate(device.sample_rate);
  message.set_channels(device.channels);
  return message;
}

boost::asio::awaitable<Result<AudioDevices, RpcStatus>> list_audio_devices(const Metadata&,
                                                                          const ListAudioDevicesRequest&) {
  auto list = [] { return list_capture_devices(kSoundServerDeadline); };
  auto listed = co_await device_work(std::move(list));
  if (!listed || !*listed) co_return err(device_did_not_answer());
  AudioDevices answer;
  for (const CaptureDevice& device : listed->value()) *answer.add_devices() = to_message(device);
  co_return answer;
}

}  // namespace

void register_device_calls(Router& router, const VorloServer&) {
  router.add("/proto.grpc.RemoteController/ListAudioDevices",
             unary_task<ListAudioDevicesRequest>(list_audio_devices));
}

}  // namespace vorlo
