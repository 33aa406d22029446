/*
 * Checks that make_analyzer returns null for a request that names no algorithm, and otherwise
 * builds the analyzer whose message was set, with its default window size and options.
 */
#include <gtest/gtest.h>

#include "analysis/bpm.h"
#include "analysis/factory.h"
#include "analysis/spectral.h"

namespace vorlo {
namespace {

TEST(MakeAnalyzer, BuildsTheNamedAlgorithmWithDefaults) {
  proto::audio::analysis::AudioAnalyzer request;
  // An empty request names no algorithm, so nothing is built.
  EXPECT_EQ(make_analyzer(request), nullptr);

  request.mutable_spectral();
  const auto spectral = make_analyzer(request);
  ASSERT_NE(spectral, nullptr);
  EXPECT_EQ(spectral->descriptor().name(), "SpectralAnalyzer");
  EXPECT_EQ(spectral->window_size(), 2048u);
  const auto& options = dynamic_cast<const SpectralAnalyzer&>(*spectral).options();
  EXPECT_EQ(options.bands, 24u);
  EXPECT_EQ(options.sample_rate, 44100u);
  EXPECT_EQ(options.fps, 60u);

  // The same request now also has bpm set, and the test expects the bpm analyzer to be built.
  request.mutable_bpm();
  const auto bpm = make_analyzer(request);
  ASSERT_NE(bpm, nullptr);
  EXPECT_EQ(bpm->descriptor().name(), "BpmDetectionAnalyzer");
  // 441000 frames is ten seconds at 44100 Hz.
  EXPECT_EQ(bpm->window_size(), 441000u);
  EXPECT_EQ(dynamic_cast<const BpmDetectionAnalyzer&>(*bpm).config().sample_rate, 44100u);
}

}  // namespace
}  // namespace vorlo
