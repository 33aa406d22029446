// Strict decoding of every request message of the services: no input may
// crash it, and a message it takes encodes to bytes it takes again.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "proto/decode.h"
#include "remote.pb.h"

namespace {

namespace pb = google::protobuf;

// Collects the prototype of each message type whose name ends in "Request", from the file that
// declares GetSessionsRequest. The generated factory owns these prototypes.
std::vector<const pb::Message*> request_prototypes() {
  std::vector<const pb::Message*> out;
  const pb::FileDescriptor* file = proto::grpc::GetSessionsRequest::descriptor()->file();
  for (int i = 0; i < file->message_type_count(); ++i) {
    const pb::Descriptor* type = file->message_type(i);
    if (std::string_view(type->name()).ends_with("Request")) {
      out.push_back(pb::MessageFactory::generated_factory()->GetPrototype(type));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<const pb::Message*> prototypes = request_prototypes();
  if (size == 0) return 0;
  // The first byte picks the request type, modulo the number of types; the rest is the encoded
  // message.
  const pb::Message* prototype = prototypes[data[0] % prototypes.size()];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  std::unique_ptr<pb::Message> request(prototype->New());
  if (!vorlo::decode_message(bytes, *request)) return 0;
  std::unique_ptr<pb::Message> again(prototype->New());
  // Input the decoder rejects ends the run. Input it accepts must re-encode to bytes it accepts
  // again, or the fuzzer aborts.
  if (!vorlo::decode_message(request->SerializeAsString(), *again)) std::abort();
  return 0;
}
