/*
 * Stamps the current wall-clock time, and builds a session's state and its listing. The
 * constructor gives a session empty locked maps of controllers, viewers, analyzers and audio
 * streams, plus a lights registry, all held by shared pointers. info() reads them under shared
 * locks into one SessionInfo.
 */
#include "src/session.h"

#include <chrono>
#include <mutex>

#include "src/graph_listing.h"

namespace vorlo {

google::protobuf::Timestamp now_timestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  google::protobuf::Timestamp stamp;
  stamp.set_seconds(seconds.count());
  // The nanos field takes only the part below one second: 12.345 s since the epoch gives seconds
  // 12 and nanos 345000000.
  stamp.set_nanos(static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count()));
  return stamp;
}

proto::grpc::InstanceInfo Controller::info() const {
  // Returns a copy taken under the shared lock, not a reference that would outlive it.
  std::shared_lock lock(instance->mutex);
  return instance->value;
}

Session::Session(std::string token, Config config)
    : token(std::move(token)),
      config(config),
      created_at(now_timestamp()),
      controllers(std::make_shared<LockedMap<proto::grpc::InstanceId, Controller>>()),
      viewers(std::make_shared<LockedMap<proto::grpc::InstanceId, Viewer>>()),
      analyzers(std::make_shared<
                LockedMap<proto::grpc::AudioAnalyzerDescriptor, std::shared_ptr<AudioAnalyzerNode>>>()),
      input_streams(
          std::make_shared<LockedMap<proto::grpc::AudioInputDescriptor, std::shared_ptr<AudioInputNode>>>()),
      output_streams(
          std::make_shared<LockedMap<proto::grpc::AudioOutputDescriptor, std::shared_ptr<AudioOutputNode>>>()),
      lights(std::make_shared<LightsRegistry>()) {}

proto::grpc::SessionInfo Session::info() const {
  proto::grpc::SessionInfo info;
  {
    // Each map's lock is held only while its own entries are copied, and each entry's lock is
    // taken inside it: map before entry.
    std::shared_lock lock(controllers->mutex);
    for (const auto& [id, entry] : controllers->entries) {
      std::shared_lock entry_lock(entry->mutex);
      *info.add_controllers()->mutable_info() = entry->value.info();
    }
  }
  {
    std::shared_lock lock(viewers->mutex);
    for (const auto& [id, entry] : viewers->entries) {
      std::shared_lock entry_lock(entry->mutex);
      *info.add_viewers()->mutable_info() = entry->value.info();
    }
  }
  lights->list_into(info);
  info.mutable_session_token()->set_token(token);
  *info.mutable_created_at() = created_at;
  list_audio_graph(*this, info);
  return info;
}

}  // namespace vorlo
