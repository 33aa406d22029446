/*
 * Parses a request body, then walks the parsed message tree through reflection and rejects the
 * body when any message, nested ones included, holds an unknown field with a declared number.
 * decode_message parses first and checks second.
 */
#include "proto/decode.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

namespace vorlo {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// True when no unknown field of `message` or its nested messages carries the
// number of a field the schema declares.
bool known_fields_well_typed(const Message& message) {
  const auto* reflection = message.GetReflection();
  const auto* descriptor = message.GetDescriptor();
  const auto& unknown = reflection->GetUnknownFields(message);
  for (int i = 0; i < unknown.field_count(); ++i) {
    // E.g. field 3 declared as a string but sent as a varint is kept as unknown field 3, which the
    // descriptor finds.
    if (descriptor->FindFieldByNumber(unknown.field(i).number()) != nullptr) return false;
  }
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    // Only message fields can hold nested unknown fields, so scalars are skipped.
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int k = 0; k < reflection->FieldSize(message, field); ++k) {
        if (!known_fields_well_typed(reflection->GetRepeatedMessage(message, field, k))) return false;
      }
    } else if (reflection->HasField(message, field)) {
      if (!known_fields_well_typed(reflection->GetMessage(message, field))) return false;
    }
  }
  return true;
}

}  // namespace

bool decode_message(std::string_view bytes, Message& message) {
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
  return known_fields_well_typed(message);
}

}  // namespace vorlo
