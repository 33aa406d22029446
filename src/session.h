#pragma once
// A session: one audio graph and the client instances that share it, named by
// a four-letter token.

#include <memory>
#include <string>

#include <google/protobuf/timestamp.pb.h>

#include "graph/lights/lights_registry.h"
#include "proto/keys.h"
#include "remote.pb.h"
#include "src/config.h"
#include "src/locked.h"
#include "src/viewer/viewer.h"

namespace vorlo {

class AudioInputNode;
class AudioOutputNode;
class AudioAnalyzerNode;

// No call of this server creates one; the session listing still walks them.
struct Controller {
  Config config;
  std::shared_ptr<Locked<proto::grpc::InstanceInfo>> instance;

  proto::grpc::InstanceInfo info() const;
};

struct Session {
  Session(std::string token, Config config);

  const std::string token;
  const Config config;
  const google::protobuf::Timestamp created_at;
  const std::shared_ptr<LockedMap<proto::grpc::InstanceId, Controller>> controllers;
  const std::shared_ptr<LockedMap<proto::grpc::InstanceId, Viewer>> viewers;
  const std::shared_ptr<LockedMap<proto::grpc::AudioAnalyzerDescriptor, std::shared_ptr<AudioAnalyzerNode>>>
      analyzers;
  const std::shared_ptr<LockedMap<proto::grpc::AudioInputDescriptor, std::shared_ptr<AudioInputNode>>>
      input_streams;
  const std::shared_ptr<LockedMap<proto::grpc::AudioOutputDescriptor, std::shared_ptr<AudioOutputNode>>>
      output_streams;
  const std::shared_ptr<LightsRegistry> lights;

  proto::grpc::SessionInfo info() const;
};

google::protobuf::Timestamp now_timestamp();

}  // namespace vorlo
