/*
 * Pins down the week arithmetic and the texts of WorklogWeek, which work in Tokyo time whatever
 * zone the machine is in. The tests go from instants to weeks, from day keys to dates and back,
 * and then to labels, links and durations.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "platform/json/json_dates.h"
#include "worklog/worklog_week.h"

namespace ostrel {
namespace {

platform::Date atWorklogWeek(const char* iso) { return platform::json::parseIso8601(iso, true).value(); }

// The cases sit on both sides of Monday 00:00 and across a year end, where a slip of zone or date
// shows first.
TEST(WorklogWeek, WeeksAreTokyoWeeksWhateverTheLocalZone) {
  // On a machine set to Tokyo, code that used the local zone by mistake would pass as well, so the
  // test stops there.
  ASSERT_NE(QTimeZone::systemTimeZoneId(), QByteArray("Asia/Tokyo"));
  struct Case {
    const char* date;
    const char* monday;
  } cases[] = {
      {"2025-04-13T23:59:00+09:00", "2025-04-07T00:00:00+09:00"},  // Sunday night: the week before
      {"2025-04-14T00:00:00+09:00", "2025-04-14T00:00:00+09:00"},  // Monday 00:00 starts a new week
      {"2025-04-13T15:30:00Z", "2025-04-14T00:00:00+09:00"},       // Sunday in UTC, Monday in Tokyo
      {"2025-04-09T12:00:00+09:00", "2025-04-07T00:00:00+09:00"},
      {"2025-01-01T08:00:00+09:00", "2024-12-30T00:00:00+09:00"},
  };
  for (const Case& c : cases) {
    WorklogWeek week(atWorklogWeek(c.date));
    EXPECT_EQ(week.monday(), atWorklogWeek(c.monday)) << c.date;
    // Seven days of 86400 seconds are exact because Tokyo has no daylight saving time.
    EXPECT_EQ(week.interval().end, atWorklogWeek(c.monday).addingSeconds(7 * 86400)) << c.date;
  }
  // Weeks compare by their Monday: Sunday 23:59 and the Monday six days earlier are equal.
  EXPECT_EQ(WorklogWeek(atWorklogWeek("2025-04-13T23:59:00+09:00")), WorklogWeek(atWorklogWeek("2025-04-07T00:00:00+09:00")));
}

// A key is split at the hyphens, pieces that are not numbers are dropped, and exactly three
// numbers must remain. "x-2025-04-07" keeps three and is read; "2025-04-0x" keeps two and gives no
// date.
TEST(WorklogWeek, DayKeysAndTheirLenientReading) {
  EXPECT_EQ(WorklogWeek::dateKey(atWorklogWeek("2025-03-02T10:00:00+09:00")), "2025-03-02");
  EXPECT_EQ(WorklogWeek::dateKey(atWorklogWeek("2025-03-01T15:00:00Z")), "2025-03-02");  // already the 2nd in Tokyo

  struct Case {
    const char* key;
    const char* date;  // nullptr: none
  } cases[] = {
      {"2025-04-07", "2025-04-07T00:00:00+09:00"},
      {"2025--04-07", "2025-04-07T00:00:00+09:00"},   // empty piece dropped
      {"x-2025-04-07", "2025-04-07T00:00:00+09:00"},  // non-number dropped
      {"+2025-04-07", "2025-04-07T00:00:00+09:00"},
      {"2025-13-01", "2026-01-01T00:00:00+09:00"},    // rolls over like calendar arithmetic
      {"2025-04", nullptr},
      {"2025-04-07-1", nullptr},
      {"", nullptr},
      {"2025-04-0x", nullptr},
  };
  for (const Case& c : cases) {
    auto date = WorklogWeek::date(c.key);
    if (c.date == nullptr) {
      EXPECT_FALSE(date) << c.key;
    } else {
      ASSERT_TRUE(date) << c.key;
      EXPECT_EQ(*date, atWorklogWeek(c.date)) << c.key;
    }
  }
}

TEST(WorklogWeek, Texts) {
  WorklogWeek week(atWorklogWeek("2024-12-31T12:00:00+09:00"));
  // 31 December 2024 is a Tuesday, so its week runs from 30 December into the next year.
  EXPECT_EQ(week.label(), "12/30(月)〜1/5(日)");
  EXPECT_TRUE(week.calendarURL().toString().endsWith("/calendar/r/week/2024/12/30"));
  // Month and day have no leading zeros in the path, unlike in the day keys.
  EXPECT_EQ(WorklogWeek(atWorklogWeek("2025-04-08T00:00:00+09:00")).calendarURL().path(), "/calendar/r/week/2025/4/7");
  EXPECT_EQ(WorklogWeek::dayLabel(atWorklogWeek("2025-04-12T23:00:00+09:00")), "4/12(土)");
  EXPECT_EQ(WorklogWeek::timeText(atWorklogWeek("2025-04-07T00:05:00Z")), "09:05");

  // A zero part is left out, so 60 has no minutes. Negative values keep the sign on both parts:
  // -90 is -1 hour and -30 minutes, while -59 has no hour part.
  struct Minutes {
    long long n;
    const char* text;
  } minutes[] = {{0, "0分"},          {45, "45分"},        {59, "59分"},  {60, "1時間"}, {61, "1時間1分"},
                 {90, "1時間30分"}, {120, "2時間"},     {150, "2時間30分"}, {-59, "-59分"}, {-90, "-1時間-30分"}};
  for (const Minutes& m : minutes) EXPECT_EQ(WorklogWeek::minutesText(m.n), m.text) << m.n;
}

}  // namespace
}  // namespace ostrel
