/*
 * Checks the selection functions over calendar events: how far ahead to fetch, which events to
 * keep for linking, which one is next, which are today's or tomorrow's, and which Meet events are
 * due to open. Events are built as second offsets from a fixed noon, and the current time and the
 * day boundaries are passed in, so results do not depend on when or where the test runs. One test
 * instead sets the process's time zone, to try the local day function.
 */
#include "meetings/next_event_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace ostrel {
namespace {

using platform::Date;

const Date kNoon = Date::fromUnixSeconds(1765800000);  // a Monday, 12:00 UTC

CalendarEvent eventNextEventSelection(const std::string& title, double startOffset, double endOffset, Date at = kNoon) {
  CalendarEvent e;
  e.title = title;
  e.start = at.addingSeconds(startOffset);
  e.end = at.addingSeconds(endOffset);
  return e;
}

std::vector<std::string> titles(const std::vector<CalendarEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.title);
  return out;
}

// Days in UTC, so that the test does not depend on the machine's zone.
std::optional<Date> utcDayStart(Date reference, int days) {
  // Floors to the day and then adds whole days: kNoon is day 20437.5, so its day 0 starts at 20437
  // * 86400. floor() rather than a cast keeps this right for times before 1970 as well.
  const double unix = reference.secondsSince(Date::fromUnixSeconds(0));
  return Date::fromUnixSeconds(std::floor(unix / 86400) * 86400 + 86400.0 * days);
}

TEST(NextEventSelectionTest, FetchWindowReachesTheMidnightEndingTomorrow) {
  const Date midnight = *utcDayStart(kNoon, 0);
  // At 23:59:30 there are 30 s left today plus all of tomorrow, 86430 s or 1440.5 minutes, rounded
  // up. From midnight it is two full days. Without a known day start the window falls back to one
  // minute.
  EXPECT_EQ(fetchWindowMinutes(midnight.addingSeconds(86400 - 30), utcDayStart), 1441);
  EXPECT_EQ(fetchWindowMinutes(midnight, utcDayStart), 2880);
  EXPECT_EQ(fetchWindowMinutes(kNoon, [](Date, int) { return std::optional<Date>(); }), 1);
}

TEST(NextEventSelectionTest, LocalDaysFollowTheZone) {
  setenv("TZ", "Asia/Tokyo", 1);
  // Has the C library read TZ again. The reset at the end matters because the environment is
  // shared by the other tests in the process.
  tzset();
  // 2025-12-15 23:59:30 in Tokyo.
  const Date late = Date::fromUnixSeconds(1765810770);
  // By UTC it would be 14:59:30 and the result 1981, so 1441 shows that the Tokyo day is used.
  EXPECT_EQ(fetchWindowMinutes(late, localDayStart()), 1441);
  unsetenv("TZ");
  tzset();
}

TEST(NextEventSelectionTest, LinkageKeepsRecentlyStartedEventsForTwelveHours) {
  std::vector<CalendarEvent> old = {
      eventNextEventSelection("ended 12 h ago", -50'000, -43'200),
      eventNextEventSelection("ended 12 h 1 s ago", -50'000, -43'201),
      eventNextEventSelection("running", -600, 600),
      eventNextEventSelection("not started", 60, 600),
      eventNextEventSelection("same title moved", -1200, 1200),
  };
  // With an id set, the renamed copy below can still be matched to this event.
  old[2].googleEventID = "g-running";
  std::vector<CalendarEvent> delivered = {eventNextEventSelection("same title moved", -900, 1800), eventNextEventSelection("new", 3600, 7200)};
  // Old events are kept if they have started and ended no more than 43,200 s ago, so the one at
  // -43,201 drops out, as does the one not yet started. The delivered copy replaces the old one of
  // the same title although its start moved. The result is ordered by start.
  const auto merged = mergeLinkageEvents(old, delivered, kNoon);
  EXPECT_EQ(titles(merged), (std::vector<std::string>{"ended 12 h ago", "same title moved", "running", "new"}));

  // The same event again (by its Google id) is not kept twice.
  delivered.push_back(old[2]);
  delivered.back().title = "running (renamed)";
  EXPECT_EQ(titles(mergeLinkageEvents(old, delivered, kNoon)),
            (std::vector<std::string>{"ended 12 h ago", "same title moved", "running (renamed)", "new"}));
}

TEST(NextEventSelectionTest, NextEventPrefersAnEventStartingWithinFiveMinutes) {
  // Exactly 300 s ahead still counts as near and displaces the running event; 301 s does not.
  for (const auto& [gap, expected] : std::vector<std::pair<double, std::string>>{{300, "next"}, {301, "current"}}) {
    const std::vector<CalendarEvent> events = {eventNextEventSelection("current", 0, 3600), eventNextEventSelection("next", gap, 3600)};
    ASSERT_TRUE(selectNextEvent(events, kNoon));
    EXPECT_EQ(selectNextEvent(events, kNoon)->title, expected) << gap;
  }
  auto allDay = eventNextEventSelection("all day", -3600, 80000);
  allDay.isAllDay = true;
  auto declined = eventNextEventSelection("declined", 10, 600);
  declined.attending = false;
  // An event whose end equals the current time is already over.
  EXPECT_FALSE(selectNextEvent({allDay, declined, eventNextEventSelection("ended now", -600, 0)}, kNoon));
  EXPECT_TRUE(attendingTimedEvents({allDay, declined}).empty());
  // Of two in progress the later start wins, then the earlier end.
  EXPECT_EQ(selectNextEvent({eventNextEventSelection("early", -900, 900), eventNextEventSelection("late long", -60, 900), eventNextEventSelection("late short", -60, 600)}, kNoon)
                ->title,
            "late short");
}

TEST(NextEventSelectionTest, TodayAndTomorrow) {
  // Noon plus 40,000 s is 23:06:40, still today. The first event runs from noon yesterday to noon
  // tomorrow: it is listed under today, which it overlaps, and not repeated under tomorrow.
  const auto [today, tomorrow] = todayAndTomorrowEvents(
      {eventNextEventSelection("yesterday", -86400, 86400), eventNextEventSelection("tonight", 40000, 41000), eventNextEventSelection("tomorrow", 86400, 87000),
       eventNextEventSelection("day after", 3 * 86400, 3 * 86400 + 600)},
      kNoon, utcDayStart);
  EXPECT_EQ(titles(today), (std::vector<std::string>{"yesterday", "tonight"}));
  EXPECT_EQ(titles(tomorrow), std::vector<std::string>{"tomorrow"});
}

TEST(NextEventSelectionTest, DueWindowIsFromFifteenSecondsAgoToTheLead) {
  struct Case {
    double startOffset;
    bool due;
  };
  for (const Case c : {Case{60, true}, Case{60.5, false}, Case{-15, true}, Case{-15.5, false}, Case{0, true}}) {
    auto e = eventNextEventSelection("meet", c.startOffset, 3600);
    e.hangoutLink = "https://meet.google.com/abc-defg-hij";
    EXPECT_EQ(dueMeetEvents({e}, kNoon, {}, 60).size(), c.due ? 1u : 0u) << c.startOffset;
  }
  // Due as it stands, so each rejected copy below fails by the one field it changes. The last
  // check rejects it unchanged because its id is among the handled ones.
  auto base = eventNextEventSelection("meet", 10, 3600);
  base.hangoutLink = "https://meet.google.com/abc-defg-hij";
  auto noLink = base;
  noLink.hangoutLink.reset();
  auto allDay = base;
  allDay.isAllDay = true;
  auto declined = base;
  declined.attending = false;
  EXPECT_TRUE(dueMeetEvents({noLink, allDay, declined}, kNoon, {}, 60).empty());
  EXPECT_TRUE(dueMeetEvents({base}, kNoon, {base.id()}, 60).empty());
}

TEST(NextEventSelectionTest, OnlyHttpsMeetLinksWithACodeAreOpened) {
  // The scheme must be https and the host exactly meet.google.com. In the form with @, that name
  // is the user part and evil.example is the host. The path must be the meeting code alone; a
  // query may follow, but the row with a fragment is refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://meet.google.com/abc-defg-hij", true},
      {"https://meet.google.com/abc-defg-hij?authuser=1", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https://evil.example/", false},
      {"https://evil.example/abc-defg-hij", false},
      {"http://meet.google.com/abc-defg-hij", false},
      {"https://meet.google.com.evil.example/abc-defg-hij", false},
      {"https://meet.google.com@evil.example/abc-defg-hij", false},
      {"https://meet.google.com/", false},
      {"https://meet.google.com/abc-defg-hij/../../x", false},
      {"https://meet.google.com/abc-defg-hij?x=1#/y", false},
      {"zoommtg://zoom.us/join?confno=1", false},
      {"", false},
  };
  for (const auto& [link, opened] : cases) EXPECT_EQ(openableMeetLink(link).has_value(), opened) << link;
  EXPECT_FALSE(openableMeetLink(std::nullopt));
}

}  // namespace
}  // namespace ostrel
