/*
 * Checks the half conversions from two sides: chosen floats against known bit patterns, mainly at
 * rounding boundaries, and then the whole 16-bit range through float and back.
 */
#include "platform/core/half.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(Half, KnownBitPatternsRoundToNearestEven) {
  // Comparing bits rather than floats tells -0.0 from 0.0, which compare equal as numbers.
  struct Case {
    float value;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {0.0f, 0x0000},       {-0.0f, 0x8000},       {1.0f, 0x3c00},
      {-2.0f, 0xc000},      {65504.0f, 0x7bff},    {65520.0f, 0x7c00},
      {0.1f, 0x2e66},       {1.0f / 3.0f, 0x3555}, {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0000},  // a tie rounds to the even zero
      {std::ldexp(3.0f, -25), 0x0002},  // 1.5 units rounds to 2
      {1.0f + std::ldexp(1.0f, -11), 0x3c00},  // tie between 1 and next: even wins
      {1.0f + std::ldexp(3.0f, -11), 0x3c02},
      {std::numeric_limits<float>::infinity(), 0x7c00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
  }
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
}

TEST(Half, EveryHalfRoundTripsThroughFloat) {
  // The counter is wider than 16 bits because a 16-bit one would wrap after 0xffff and never end
  // the loop.
  for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
    const auto half = static_cast<std::uint16_t>(bits);
    const float value = halfToFloat(half);
    // NaN payloads are not kept: 0x7c01 would come back as 0x7e00.
    if (std::isnan(value)) continue;
    ASSERT_EQ(floatToHalf(value), half) << std::hex << bits;
  }
}

}  // namespace
}  // namespace platform
