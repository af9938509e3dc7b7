/*
 * Checks the text and numeric forms of dates: writing drops fractions of a second, parsing reads
 * the text back, and reference seconds count from 2001-01-01, which is 978307200 seconds after the
 * Unix epoch.
 */
#include "platform/json/json_dates.h"

#include <gtest/gtest.h>

namespace platform::json {
namespace {

TEST(JsonDates, Iso8601WritesWholeSecondsUtc) {
  Date date = Date::fromUnixSeconds(1748770200.75);  // 2025-06-01T09:30:00.75Z
  EXPECT_EQ(iso8601(date), "2025-06-01T09:30:00Z");
  EXPECT_EQ(iso8601(Date::fromReferenceSeconds(0)), "2001-01-01T00:00:00Z");
  // A time before the epoch must land in 1969, so negative seconds are covered too.
  EXPECT_EQ(iso8601(Date::fromUnixSeconds(-1)), "1969-12-31T23:59:59Z");
}

TEST(JsonDates, Iso8601RoundTrips) {
  for (double unix : {0.0, 978307200.0, 1748770200.0, 4102444799.0}) {
    Date date = Date::fromUnixSeconds(unix);
    auto back = parseIso8601(iso8601(date));
    ASSERT_TRUE(back) << unix;
    EXPECT_EQ(back->unixSeconds(), unix);
  }
}

TEST(JsonDates, ParsingAcceptsOffsetsAndOptionalFractions) {
  EXPECT_EQ(parseIso8601("2025-06-01T18:30:00+09:00")->unixSeconds(), 1748770200.0);
  EXPECT_EQ(parseIso8601("2025-06-01T09:30:00.250Z", true)->unixSeconds(), 1748770200.25);
  // A fraction needs the second argument set to true; without it the same text is refused.
  EXPECT_FALSE(parseIso8601("2025-06-01T09:30:00.250Z"));
  // The fraction flag is on here, so each text fails for its own reason, such as a missing zone,
  // month 13 or 30 February.
  for (const char* bad : {"", "2025-06-01", "2025-06-01T09:30:00", "2025-13-01T09:30:00Z",
                          "2025-02-30T00:00:00Z", "2025-06-01T09:30:00Zjunk", "2025-06-01 09:30:00Z"}) {
    EXPECT_FALSE(parseIso8601(bad, true)) << bad;
  }
}

TEST(JsonDates, ReferenceSecondsRoundTrip) {
  Date date = Date::fromUnixSeconds(1748770200.123456);
  EXPECT_DOUBLE_EQ(referenceSeconds(date), 1748770200.123456 - 978307200.0);
  EXPECT_EQ(dateFromReferenceSeconds(referenceSeconds(date)), date);
  EXPECT_EQ(referenceSeconds(Date::fromUnixSeconds(978307200.0)), 0.0);
}

}  // namespace
}  // namespace platform::json
