/*
 * Checks GaussianFilter1d's kernel values and length, its smoothing with zeros assumed past both
 * ends, and its behaviour on zero sigma and empty input. It also checks ExpSmoothingFilter, which
 * moves each state value toward its input by one factor when the input is lower and by another
 * when it is higher.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/filters/exp.h"
#include "analysis/filters/gaussian.h"

namespace vorlo {
namespace {

TEST(GaussianFilter1d, KernelOfSigmaOne) {
  const std::vector<float> k = GaussianFilter1d{}.kernel(1.0f);
  // Sigma 1 gives radius 4, so the kernel has 2·4 + 1 = 9 taps with the centre at index 4.
  ASSERT_EQ(k.size(), 9u);
  const float outward[5] = {0.39894345f, 0.24197143f, 0.053991124f, 0.0044318615f,
                            0.00013383062f};
  for (int j = 0; j <= 4; ++j) {
    EXPECT_FLOAT_EQ(k[4 + j], outward[j]) << j;
    EXPECT_FLOAT_EQ(k[4 - j], outward[j]) << j;
  }
}

TEST(GaussianFilter1d, RadiusFollowsSigma) {
  // The cases fit radius = round(4·sigma): 4·1.5 = 6, and 4·0.1 = 0.4 rounds to 0.
  const std::pair<float, std::size_t> cases[] = {{0.0f, 0}, {0.1f, 0}, {0.5f, 2},
                                                 {1.0f, 4}, {1.5f, 6}, {2.0f, 8}};
  for (auto [sigma, radius] : cases) {
    EXPECT_EQ(GaussianFilter1d{}.kernel(sigma).size(), 2 * radius + 1) << sigma;
  }
  EXPECT_EQ(GaussianFilter1d{.truncate = 2.0f}.kernel(1.0f).size(), 5u);
}

TEST(GaussianFilter1d, SmoothsWithZerosBeyondTheEnds) {
  const std::vector<float> ones(12, 1.0f);
  const std::vector<float> out = GaussianFilter1d{}.apply(ones, 1.0f);
  // At index 0 only the centre and right half of the kernel fall on data: 0.39894 + 0.24197 +
  // 0.05399 + 0.00443 + 0.00013 ≈ 0.69947.
  const float expected[12] = {0.699471712f, 0.941443145f, 0.995434284f, 0.999866128f,
                              0.99999994f,  0.99999994f,  0.99999994f,  0.99999994f,
                              0.999866068f, 0.995434225f, 0.941443145f, 0.699471712f};
  ASSERT_EQ(out.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

  std::vector<float> impulse(13, 0.0f);
  impulse[6] = 1.0f;
  // Sigma 1.5 has radius 6, which exactly fills indices 0 to 12 around the impulse, so the output
  // is the kernel itself.
  const std::vector<float> spread = GaussianFilter1d{}.apply(impulse, 1.5f);
  const float wide[7] = {0.26596424f, 0.212967515f, 0.109341174f, 0.0359943472f,
                         0.00759740174f, 0.00102819677f, 8.92210664e-05f};
  for (int j = 0; j <= 6; ++j) {
    EXPECT_FLOAT_EQ(spread[6 + j], wide[j]);
    EXPECT_FLOAT_EQ(spread[6 - j], wide[j]);
  }
}

TEST(GaussianFilter1d, DegenerateInputs) {
  const std::vector<float> values = {3.0f, -1.0f, 2.5f};
  // Sigma 0 gives a one-tap kernel, and the values come back unchanged.
  EXPECT_EQ(GaussianFilter1d{}.apply(values, 0.0f), values);
  EXPECT_TRUE(GaussianFilter1d{}.apply({}, 1.0f).empty());
}

TEST(ExpSmoothingFilter, RisesFastDecaysSlowly) {
  // From state 0.1, a rise to 1 uses factor 0.99: 0.1 + 0.99·(1 − 0.1) = 0.991.
  ExpSmoothingFilter filter(std::vector<float>(3, 0.1f), 0.01f, 0.99f);
  auto state = filter.update_scalar(1.0f);
  for (float v : state) EXPECT_FLOAT_EQ(v, 0.991f);

  ExpSmoothingFilter falling(std::vector<float>(2, 0.1f), 0.01f, 0.99f);
  // A fall to 0 uses factor 0.01: 0.1 + 0.01·(0 − 0.1) = 0.099.
  for (float v : falling.update_scalar(0.0f)) EXPECT_FLOAT_EQ(v, 0.099f);

  ExpSmoothingFilter steady(std::vector<float>(1, 0.1f), 0.01f, 0.99f);
  // An input equal to the state leaves it where it is.
  EXPECT_FLOAT_EQ(steady.update_scalar(0.1f)[0], 0.1f);
}

TEST(ExpSmoothingFilter, UpdatesEachElementTowardItsOwnValue) {
  ExpSmoothingFilter filter(std::vector<float>(3, 0.1f), 0.5f, 0.99f);
  const std::vector<float> values = {0.0f, 1.0f, NAN};
  // Each element picks its factor from its own direction: 0.1 + 0.5·(0 − 0.1) = 0.05 for the
  // falling one.
  const auto state = filter.update(values);
  EXPECT_FLOAT_EQ(state[0], 0.05f);
  EXPECT_FLOAT_EQ(state[1], 0.991f);
  EXPECT_TRUE(std::isnan(state[2]));  // NaN takes the decay factor and spreads
  // The returned state points into the same storage as value().
  EXPECT_EQ(filter.value().data(), state.data());
}

}  // namespace
}  // namespace vorlo
