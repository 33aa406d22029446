#include "src/viewer/result_update.h"

namespace vorlo {
namespace {

// ViewerUpdate.analysis_result is field 100, length-delimited.
constexpr char kAnalysisResultTag[] = {static_cast<char>(0xA2), 0x06};
// AudioAnalysisResult.index is field 1, a varint.
constexpr char kIndexTag = 0x08;

void append_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

}  // namespace

std::string encode_result_update(std::string_view encoded_result, std::uint64_t index) {
  // Field 1 comes first, as in the message's own encoding; a zero index is absent.
  const std::size_t index_size = index == 0 ? 0 : 1 + varint_size(index);
  const std::size_t result_size = index_size + encoded_result.size();
  std::string out;
  out.reserve(sizeof kAnalysisResultTag + varint_size(result_size) + result_size);
  out.append(kAnalysisResultTag, sizeof kAnalysisResultTag);
  append_varint(out, result_size);
  if (index != 0) {
    out.push_back(kIndexTag);
    append_varint(out, index);
  }
  out.append(encoded_result);
  return out;
}

}  // namespace vorlo
