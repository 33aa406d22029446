// The wire form of a result update built from a shared encoding is the
// message's own encoding, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "audio_analysis.pb.h"
#include "remote.pb.h"
#include "src/viewer/result_update.h"

namespace {

using proto::audio::analysis::AudioAnalysisResult;

AudioAnalysisResult spectral_result() {
  AudioAnalysisResult result;
  result.set_window_size(2048);
  auto* spectral = result.mutable_spectral();
  spectral->set_num_bands(24);
  spectral->set_peak(0.5f);
  for (int band = 0; band < 24; ++band) spectral->add_bands(static_cast<float>(band) / 24.0f);
  return result;
}

AudioAnalysisResult bpm_result() {
  AudioAnalysisResult result;
  result.set_window_size(441000);
  result.mutable_bpm()->set_bpm(123.5f);
  return result;
}

TEST(ResultUpdate, IsTheEncodingOfTheViewerUpdateForEveryIndex) {
  // An index is written as a varint of 1 to 10 bytes; 0 is not written at all,
  // and a long result needs a two-byte length.
  const std::uint64_t indices[] = {0, 1, 127, 128, 16383, 16384, std::uint64_t{1} << 35,
                                   std::numeric_limits<std::uint64_t>::max()};
  AudioAnalysisResult long_result = spectral_result();
  for (int band = 0; band < 40; ++band) long_result.mutable_spectral()->add_bands(1.0f);
  for (const auto& result : {spectral_result(), bpm_result(), AudioAnalysisResult(), long_result}) {
    const std::string shared = result.SerializeAsString();
    for (std::uint64_t index : indices) {
      proto::grpc::ViewerUpdate update;
      *update.mutable_analysis_result() = result;
      update.mutable_analysis_result()->set_index(index);
      EXPECT_EQ(vorlo::encode_result_update(shared, index), update.SerializeAsString())
          << "index " << index << ", result of " << shared.size() << " bytes";
    }
  }
}

}  // namespace
