#include "vantrel/tts/pockettts/seeded_rng.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace vantrel {
namespace {

// Multiplicative inverse modulo 2^64 of an odd number (Newton's iteration).
std::uint64_t inverse(std::uint64_t a) {
  std::uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

// A generator whose next output is `output`: the output depends on s1 alone.
SeededRNG producing(std::uint64_t output) {
  SeededRNG rng;
  rng.state = {0x1234, 0, 0x5678, 0x9abc};
  rng.state[1] = std::rotr(output * inverse(9), 7) * inverse(5);
  return rng;
}

TEST(SeededRNG, SeedingGivesTheSplitMix64ReferenceSequence) {
  // The published first outputs of SplitMix64 started at 0.
  SeededRNG rng(0);
  EXPECT_EQ(rng.state[0], 0xe220a8397b1dcdafull);
  EXPECT_EQ(rng.state[1], 0x6e789e6aa1b965f4ull);
  EXPECT_EQ(rng.state[2], 0x06c45d188009454full);
  EXPECT_EQ(rng.state[3], 0xf88bb8a8724c81ecull);

  SeededRNG a(42), b(42), c(43);
  for (int i = 0; i < 100; ++i) {
    const auto value = a.next();
    EXPECT_EQ(value, b.next());
    EXPECT_NE(value, c.next());
  }
}

TEST(SeededRNG, StepIsXoshiro256StarStar) {
  // The reference outputs of xoshiro256** from the state {1, 2, 3, 4}.
  SeededRNG rng;
  rng.state = {1, 2, 3, 4};
  const std::uint64_t expected[] = {11520ull,
                                    0ull,
                                    1509978240ull,
                                    1215971899390074240ull,
                                    1216172134540287360ull,
                                    607988272756665600ull,
                                    16172922978634559625ull,
                                    8476171486693032832ull,
                                    10595114339597558777ull,
                                    2904607092377533576ull};
  for (auto value : expected) EXPECT_EQ(rng.next(), value);
}

TEST(SeededRNG, BoundedDrawRejectsOnlyBelowTheThreshold) {
  // Low word 0: product 0 is below the threshold 0xFFFF01, so a second output is drawn.
  auto rejected = producing(0);
  auto twice = rejected;
  twice.next();
  const auto second = twice.next();
  const auto drawn = rejected.next(0x1000001u);
  EXPECT_EQ(rejected, twice) << "two outputs consumed";
  EXPECT_EQ(drawn, static_cast<std::uint32_t>(((second & 0xFFFFFFFFull) * 0x1000001ull) >> 32));

  // Low word 1: product 0x1000001 is at least the threshold, so it is kept (r = 0).
  auto kept = producing(0xABCD000000000001ull);
  auto once = kept;
  once.next();
  EXPECT_EQ(kept.next(0x1000001u), 0u);
  EXPECT_EQ(kept, once) << "one output consumed";

  // 0xFFFFFF00 * 0x1000001 has low word 0xFFFFFF00 (kept) and high word 2^24 - 1.
  auto high = producing(0xFFFFFF00ull);
  EXPECT_EQ(high.next(0x1000001u), 0xFFFFFFu);
}

TEST(SeededRNG, UnitFloatReachesBothEnds) {
  auto zero = producing(1);
  EXPECT_EQ(zero.unitFloat(), 0.0f);
  auto one = producing(0xFFFFFFFFull);
  EXPECT_EQ(one.unitFloat(), 1.0f);
  SeededRNG rng(7);
  for (int i = 0; i < 1000; ++i) {
    const float u = rng.unitFloat();
    ASSERT_GE(u, 0.0f);
    ASSERT_LE(u, 1.0f);
  }
}

TEST(SeededRNG, LatentNoiseIsBoxMullerInSinglePrecision) {
  SeededRNG rng(123);
  SeededRNG replay = rng;
  const auto noise = rng.latentNoise(32, 0.7f);
  ASSERT_EQ(noise.size(), 32u);
  const float twoPi = std::bit_cast<float>(0x40C90FDAu);
  const float epsilon = std::bit_cast<float>(0x00000001u);
  for (float value : noise) {
    const float u1 = replay.unitFloat();
    const float u2 = replay.unitFloat();
    EXPECT_EQ(value, std::sqrt(0.7f) * (std::sqrt(-2.0f * std::log(u1 + epsilon)) * std::cos(u2 * twoPi)));
  }
  EXPECT_EQ(rng, replay);

  // u1 = 0 stays finite: the smallest subnormal keeps the logarithm finite.
  auto first = producing(1);
  EXPECT_TRUE(std::isfinite(first.latentNoise(1, 1.0f)[0]));
}

TEST(SeededRNG, ZeroTemperatureGivesZerosButStillAdvances) {
  SeededRNG rng(9);
  SeededRNG counter = rng;
  const auto noise = rng.latentNoise(32, 0.0f);
  for (float value : noise) EXPECT_EQ(value, 0.0f);
  for (int i = 0; i < 64; ++i) counter.unitFloat();
  EXPECT_EQ(rng, counter);
  EXPECT_NE(rng, SeededRNG(9));
}

}  // namespace
}  // namespace vantrel
