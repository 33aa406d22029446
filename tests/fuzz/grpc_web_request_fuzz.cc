// gRPC-Web request bodies in both wire forms, the base64 text decoding under
// them, and the grpc-timeout header: no input may crash them, and what one
// side writes the other reads back.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "net/rpc/grpc_timeout.h"
#include "net/rpc/grpc_web_codec.h"

namespace web = vorlo::grpc_web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The last byte picks the form; the rest is the body.
  const auto encoding = input.ConsumeBool() ? web::Encoding::text : web::Encoding::binary;
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  auto message = web::decode_request(bytes, encoding);
  if (message && message->size() > web::kMaxRequestMessage) std::abort();

  // A body the codec frames itself decodes to the message it carries.
  if (bytes.size() <= web::kMaxRequestMessage) {
    const std::string framed = web::data_frame(bytes, encoding);
    auto back = web::decode_request(framed, encoding);
    if (!back || *back != bytes) std::abort();
  }
  auto round_trip = web::base64_decode(web::base64_encode(bytes));
  if (!round_trip || *round_trip != bytes) std::abort();
  (void)web::base64_decode(bytes);

  const auto timeout = vorlo::parse_grpc_timeout(bytes);
  if (timeout && timeout->count() < 0) std::abort();
  return 0;
}
