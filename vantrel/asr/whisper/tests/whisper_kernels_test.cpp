// The int8 rounding the weights and each step's inputs go through, held to its definition.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "vantrel/asr/whisper/whisper_vector_math.h"

namespace vantrel::whisper {
namespace {

// Ties, signs, zeros, the largest value at each end of the block, a NaN (left out of the maximum)
// and random values: each rounds to x / (max|x| / 127), to the nearest and ties to even.
TEST(QuantizeBlock, EachValueRoundsToTheNearestStepOfTheLargestOver127) {
  std::vector<std::vector<float>> blocks;
  std::vector<float> ties(32);
  for (int i = 0; i < 32; ++i) ties[std::size_t(i)] = (float(i) - 15.5f) * 0.5f;  // ±0.25 … ±7.75 and ±…
  ties[0] = 127.0f;                                                               // steps of exactly 1
  blocks.push_back(ties);
  blocks.push_back(std::vector<float>(32, 0.0f));
  std::vector<float> negative(32, -1e-3f);
  negative[31] = -3.0f;
  blocks.push_back(negative);
  std::vector<float> withNan(32, 0.5f);
  withNan[7] = std::numeric_limits<float>::quiet_NaN();
  withNan[9] = -2.0f;
  blocks.push_back(withNan);
  std::mt19937 random(3);
  std::normal_distribution<float> values(0.0f, 0.2f);
  for (int b = 0; b < 50; ++b) {
    std::vector<float> block(32);
    for (auto& value : block) value = values(random);
    blocks.push_back(block);
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto& x = blocks[b];
    float largest = 0.0f;
    for (float value : x) {
      if (!std::isnan(value)) largest = std::max(largest, std::fabs(value));
    }
    const float scale = largest / 127.0f;
    std::int8_t q[32];
    EXPECT_EQ(quantizeBlock(x.data(), q), scale) << b;
    for (int i = 0; i < 32; ++i) {
      if (std::isnan(x[std::size_t(i)])) continue;
      const float expected = scale > 0.0f ? std::nearbyint(x[std::size_t(i)] * (1.0f / scale)) : 0.0f;
      EXPECT_EQ(q[i], std::int8_t(expected)) << b << " " << i << " " << x[std::size_t(i)];
    }
  }
}

}  // namespace
}  // namespace vantrel::whisper
