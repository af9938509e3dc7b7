/*
 * Tables of byte counts pin two ways of writing them: file picks unit and digits for each value,
 * while progress writes both of its counts alike.
 */
#include "platform/text/byte_count_format.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(ByteCountFormat, FileStyleInDecimalUnitsWithAdaptiveDigits) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Trailing zeros are dropped: 500'000'000 is "500 MB" but 314'572'800 is "314.6 MB". Rounding
  // can move a value to the next unit, as 999'999 does, and -1500 rounds away from zero.
  const Case cases[] = {
      {0, "0 バイト"},
      {1, "1 バイト"},
      {999, "999 バイト"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {999'499, "999 KB"},
      {999'999, "1 MB"},
      {314'572'800, "314.6 MB"},
      {500'000'000, "500 MB"},
      {2'147'483'647, "2.15 GB"},
      {2'000'000'000, "2 GB"},
      {1'234'567'890'123, "1.23 TB"},
      {-1500, "-2 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteCountFormat::file(c.bytes), c.text) << c.bytes;
}

// A download's progress keeps the total's unit and digits to its end.
TEST(ByteCountFormat, AProgressWritesTheCountInTheTotalsUnitAndDigits) {
  struct Case {
    std::int64_t done;
    std::int64_t total;
    const char* text;
  };
  // Zeros are kept here, so 968'000'000 reads "968.0 MB". A negative count is written as 0.
  const Case cases[] = {
      {968'000'000, 968'056'059, "968.0 MB / 968.1 MB"},
      {0, 151'000'000, "0.0 MB / 151.0 MB"},
      {1'500'000'000, 1'618'901'438, "1.50 GB / 1.62 GB"},
      {12, 999, "12 バイト / 999 バイト"},
      {-4, 2'000, "0 KB / 2 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteCountFormat::progress(c.done, c.total), c.text) << c.done;
}

}  // namespace
}  // namespace platform::text
