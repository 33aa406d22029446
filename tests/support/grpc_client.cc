/*
 * Drives the server over HTTP/2 with generic stubs, sending and receiving serialized protobuf
 * bytes rather than typed messages. call_unary blocks its caller on a promise that the completion
 * callback fills. Http2ViewerStream sends its single connect request, keeps a read pending, and
 * turns each message and the final status into ViewerStreamEvents calls; wait_done lets its owner
 * block until OnDone has run.
 */
#include "tests/support/grpc_client.h"

#include <future>
#include <vector>

#include <grpc/grpc.h>

namespace vorlo::testing {
namespace {

grpc::ByteBuffer encode(const google::protobuf::Message& message) {
  grpc::Slice slice(message.SerializeAsString());
  return grpc::ByteBuffer(&slice, 1);
}

std::string flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  for (const auto& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

}  // namespace

std::shared_ptr<grpc::Channel> own_channel(const std::string& address) {
  grpc::ChannelArguments arguments;
  // Channels with equal arguments would otherwise share one connection.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
}

UnaryAnswer call_unary(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                       const google::protobuf::Message& request, const MetadataPairs& metadata) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  for (const auto& [key, value] : metadata) context.AddMetadata(key, value);
  const grpc::ByteBuffer encoded = encode(request);
  grpc::ByteBuffer response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, path, grpc::StubOptions(), &encoded, &response,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  // Blocks until the callback runs; the body is filled only for an OK status and stays empty
  // otherwise.
  UnaryAnswer answer{done.get_future().get(), {}};
  if (answer.status.ok()) answer.body = flatten(response);
  return answer;
}

Http2ViewerStream::Http2ViewerStream(const std::shared_ptr<grpc::Channel>& channel,
                                     const MetadataPairs& metadata, ViewerStreamEvents events)
    : stub_(channel), events_(std::move(events)), request_(encode(proto::grpc::ViewerConnectRequest())) {
  for (const auto& [key, value] : metadata) context_.AddMetadata(key, value);
  // The call is prepared, the only request is queued as the last write and the first read is
  // queued, all before StartCall, so nothing moves until the call starts.
  stub_.PrepareBidiStreamingCall(&context_, kConnectPath, grpc::StubOptions(), this);
  StartWriteLast(&request_, grpc::WriteOptions());
  StartRead(&response_);
  StartCall();
}

void Http2ViewerStream::OnReadDone(bool ok) {
  // A failed read means the stream has no more messages; no new read is started, and OnDone
  // reports the status.
  if (!ok) return;
  proto::grpc::ViewerUpdate update;
  if (update.ParseFromString(flatten(response_))) events_.on_update(update);
  StartRead(&response_);
}

void Http2ViewerStream::OnDone(const grpc::Status& status) {
  // on_end runs before done_ is set, so wait_done returns only after the callback has finished.
  events_.on_end(status.error_code(), status.error_message());
  std::lock_guard lock(mutex_);
  done_ = true;
  done_changed_.notify_all();
}

void Http2ViewerStream::wait_done() {
  std::unique_lock lock(mutex_);
  done_changed_.wait(lock, [this] { return done_; });
}

}  // namespace vorlo::testing
