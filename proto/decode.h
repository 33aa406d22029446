#pragma once
// Decoding of request bodies. The stock parser keeps a known field that
// arrives with the wrong wire type as an unknown field; the protocol
// counts that as a malformed message, so such bodies are refused here.

#include <string_view>

#include <google/protobuf/message.h>

namespace vorlo {

bool decode_message(std::string_view bytes, google::protobuf::Message& message);

}  // namespace vorlo
