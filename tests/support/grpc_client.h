#pragma once
// A grpc++ client of the server over HTTP/2: unary calls by path, and viewer
// streams read with callbacks, so one process can hold many of them.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <google/protobuf/message.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "tests/support/viewer_stream_events.h"

namespace vorlo::testing {

// A channel on a connection of its own, as a separate browser would have.
std::shared_ptr<grpc::Channel> own_channel(const std::string& address);

struct UnaryAnswer {
  grpc::Status status;
  std::string body;  // the encoded response message when the status is OK
};

UnaryAnswer call_unary(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                       const google::protobuf::Message& request, const MetadataPairs& metadata = {});

// One RemoteViewer/Connect stream. Starts at construction; the object must
// live until the stream is over (wait_done).
class Http2ViewerStream final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  Http2ViewerStream(const std::shared_ptr<grpc::Channel>& channel, const MetadataPairs& metadata,
                    ViewerStreamEvents events);
  Http2ViewerStream(const Http2ViewerStream&) = delete;
  Http2ViewerStream& operator=(const Http2ViewerStream&) = delete;

  // Ends the stream from the client's side, as a closed browser tab does.
  void cancel() { context_.TryCancel(); }
  void wait_done();

  void OnReadDone(bool ok) override;
  void OnDone(const grpc::Status& status) override;

 private:
  grpc::ClientContext context_;
  grpc::GenericStub stub_;
  ViewerStreamEvents events_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
};

}  // namespace vorlo::testing
