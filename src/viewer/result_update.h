#pragma once
// The wire form of a ViewerUpdate that carries one analysis result, built from
// the result's encoding (shared by every viewer of the analyzer) and the
// subscription's own index: byte for byte what encoding the message gives.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlo {

// `encoded_result` is an AudioAnalysisResult encoded with `index` 0.
std::string encode_result_update(std::string_view encoded_result, std::uint64_t index);

}  // namespace vorlo
