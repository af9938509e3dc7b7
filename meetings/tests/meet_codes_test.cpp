/*
 * Pins down how a recording is tied to a calendar event and to a Meet code. pickCalendarEvent is
 * tested for its overlap in seconds and its tie-breaks; matchCalendarEventForRecording is tested
 * on top of that, with codes, user locks and the rule that half the recording must be covered. The
 * remaining tests cover choosing the active code from recent reports and the text forms of leave
 * sources. Fixed UTC times from at() keep every overlap computable by hand.
 */
#include "meetings/meet_codes.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using platform::Date;

// 2025-06-01 at the given hour and minute, UTC.
Date at(int hour, int minute, int second = 0) {
  return Date::fromUnixSeconds(1748736000.0 + hour * 3600 + minute * 60 + second);
}

// Without a link the event counts as one that has no Meet.
CalendarEvent event(const std::string& title, Date start, Date end, std::optional<std::string> link = std::nullopt) {
  CalendarEvent e;
  e.title = title;
  e.start = start;
  e.end = end;
  e.hangoutLink = std::move(link);
  return e;
}

const std::string kA = "abc-defg-hij";
const std::string kB = "xyz-wxyz-klm";
std::string link(const std::string& code) { return "https://meet.google.com/" + code; }

TEST(PickCalendarEventTest, MeasuresOverlapAgainstTheWidenedWindow) {
  // The event's window reaches 600 s past its end, to 9:40. A recording from 9:35 shares 300 s
  // with it; one from 9:40 shares nothing, and zero overlap is no match.
  const auto ended = event("ended", at(9, 0), at(9, 30));
  auto match = pickCalendarEvent({ended}, at(9, 35), at(9, 50));
  ASSERT_TRUE(match);
  EXPECT_DOUBLE_EQ(match->overlapSeconds, 300) << "up to 600 s after its end";
  EXPECT_FALSE(pickCalendarEvent({ended}, at(9, 40), at(9, 50))) << "a window that only touches the span";
  match = pickCalendarEvent({event("long", at(8, 0), at(12, 0))}, at(9, 0), at(9, 20));
  ASSERT_TRUE(match);
  EXPECT_DOUBLE_EQ(match->overlapSeconds, 1200) << "clipped to the recording";
  EXPECT_FALSE(pickCalendarEvent({}, at(9, 0), at(9, 20)));
}

TEST(PickCalendarEventTest, TiesGoToTheNearestStartThenTheFirstInTheList) {
  // Both events cover all 1200 s of the recording, so overlap cannot decide. near starts 10
  // minutes from the recording's start and early a full hour.
  const auto early = event("early", at(8, 0), at(12, 0));
  const auto near = event("near", at(8, 50), at(12, 0));
  EXPECT_EQ(pickCalendarEvent({early, near}, at(9, 0), at(9, 20))->event.title, "near");
  // Widening also works at the front: this 9:10 event counts from 9:00 and so ties on overlap. It
  // starts 10 minutes from 9:00, just as near does on the other side, which leaves list order to
  // decide.
  const auto after = event("after", at(9, 10), at(12, 0));
  EXPECT_EQ(pickCalendarEvent({near, after}, at(9, 0), at(9, 20))->event.title, "near") << "equal distance: first";
  EXPECT_EQ(pickCalendarEvent({after, near}, at(9, 0), at(9, 20))->event.title, "after");
}

TEST(MatchCalendarEventTest, FollowsTheMeetCodeAndTheHalfOfTheRecordingRule) {
  const Date start = at(9, 0);
  const Date end = at(9, 40);  // 2400 s
  // The Meet event's window covers 1200 s of the recording from its start, exactly half.
  const auto half = event("half", at(8, 0), at(9, 10), link(kB));
  // Ending one second sooner gives 1199 s of 2400, just under half.
  const auto less = event("less", at(8, 0), at(9, 9, 59), link(kB));
  const auto own = event("own", at(12, 0), at(13, 0), link(kA));
  const auto room = event("room", at(8, 0), at(11, 0));
  // The window opens at 9:25, ten minutes before the event, and the recording ends at 9:40: 900 s.
  const auto ownNearby = event("own nearby", at(9, 35), at(10, 0), link(kA));  // 900 s
  struct Case {
    const char* name;
    bool live;
    std::optional<std::string> code;
    std::vector<CalendarEvent> events;
    // Set when the recording was begun on an event without Meet; a match by time alone is then
    // refused, though half covers enough.
    bool withoutMeet;
    bool locked;
    std::optional<std::string> expected;
  };
  // A live code accepts just its own event, and the user's lock beats even a matching code.
  // Otherwise another code's event needs half the recording: 1200 s displaces the own event, 1199
  // s does not. The own event is exempt from that limit, as its 900 s of 2400 still match.
  const std::vector<Case> cases = {
      {"locked by the user", false, kA, {ownNearby}, false, true, std::nullopt},
      {"live code without its event, even with a room event", true, kA, {room, half}, false, false, std::nullopt},
      {"live code with its event", true, kA, {half, ownNearby}, false, false, "own nearby"},
      {"no code, begun on an event without Meet", false, std::nullopt, {half}, true, false, std::nullopt},
      {"no code, Meet event covers exactly half", false, std::nullopt, {half}, false, false, "half"},
      {"no code, Meet event covers less than half", false, std::nullopt, {less}, false, false, std::nullopt},
      {"own code, other code covers half", false, kA, {half, ownNearby}, false, false, "half"},
      {"own code, other code covers less", false, kA, {less, ownNearby}, false, false, "own nearby"},
      {"own code, no overlapping Meet event", false, kA, {own}, false, false, std::nullopt},
      {"own code, best event has the same code", false, kA, {ownNearby}, false, false, "own nearby"},
  };
  for (const auto& c : cases) {
    const auto matched = matchCalendarEventForRecording(c.live, c.code, c.events, start, end, c.withoutMeet, c.locked);
    EXPECT_EQ(matched ? std::optional<std::string>(matched->title) : std::nullopt, c.expected) << c.name;
  }
}

TEST(MatchCalendarEventTest, TimeAloneGivesARecordingOnlyAMeetingItRanDuring) {
  // The widened window of a 23:16 event covers the last six of ten minutes recorded from 23:02.
  const auto soon = event("soon", at(23, 16), at(23, 46), link(kB));
  // Its window runs to 23:08 and so holds the whole recording from 23:00 to 23:06, although the
  // meeting ended at 22:58.
  const auto ended = event("ended", at(22, 0), at(22, 58), link(kB));
  struct Case {
    const char* name;
    Date start;
    Date end;
    CalendarEvent event;
    std::optional<std::string> code;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"wholly before the event", at(23, 2), at(23, 12), soon, std::nullopt, std::nullopt},
      {"wholly after the event", at(23, 0), at(23, 6), ended, std::nullopt, std::nullopt},
      {"running into the event", at(23, 10), at(23, 20), soon, std::nullopt, "soon"},
      {"own code, another code's event not yet begun", at(23, 2), at(23, 12), soon, kA, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto best = pickCalendarEvent({c.event}, c.start, c.end);
    ASSERT_TRUE(best);
    // Shows that coverage alone would accept every row: the first has 360 s of 600. The refusals
    // below therefore come from the recording not running during the event's real, unwidened time.
    EXPECT_GE(best->overlapSeconds, 0.5 * (c.end.unixSeconds() - c.start.unixSeconds()));
    const auto matched = matchCalendarEventForRecording(false, c.code, {c.event}, c.start, c.end, false, false);
    EXPECT_EQ(matched ? std::optional<std::string>(matched->title) : std::nullopt, c.expected);
  }
}

TEST(ResolveActiveMeetCodeTest, OneRecentReportOrTheGivenCode) {
  const Date now = at(10, 0);
  // A negative argument gives a date after now.
  const auto ago = [&](double seconds) { return Date::fromUnixSeconds(now.unixSeconds() - seconds); };
  EXPECT_EQ(resolveActiveMeetCode(kA, {}, now), kA);
  // Two different codes reported within the last ten seconds are ambiguous, so neither is chosen.
  EXPECT_EQ(resolveActiveMeetCode(std::nullopt, {{kA, ago(3)}, {kB, ago(8)}}, now), std::nullopt);
  // The limit is exclusive: a report exactly 10 s old is stale, while one of 9.9 s still counts.
  // Stale reports are ignored, so the 30 s old kB below does not make kA ambiguous.
  EXPECT_EQ(resolveActiveMeetCode(std::nullopt, {{kA, ago(10)}}, now), std::nullopt);
  EXPECT_EQ(resolveActiveMeetCode(std::nullopt, {{kA, ago(9.9)}, {kB, ago(30)}}, now), kA);
  EXPECT_EQ(resolveActiveMeetCode(std::nullopt, {{kB, ago(-5)}}, now), kB) << "a date after now is recent";
}

TEST(MeetValuesTest, BlankEntriesAndLeaveSources) {
  EXPECT_FALSE(hasNonBlankEntry(std::nullopt));
  EXPECT_FALSE(hasNonBlankEntry(std::vector<std::string>{}));
  EXPECT_FALSE(hasNonBlankEntry(std::vector<std::string>{"", "  \n"}));
  EXPECT_TRUE(hasNonBlankEntry(std::vector<std::string>{" ", "会議室A"}));
  // Each source must survive the trip to text and back, and just these two of the seven count as
  // definitive. A new source has to be added to this list by hand, as nothing here enumerates the
  // type.
  for (auto source : {MeetLeaveSource::leaveClick, MeetLeaveSource::postCallScreen, MeetLeaveSource::domAbsence,
                      MeetLeaveSource::pagehide, MeetLeaveSource::tabClose, MeetLeaveSource::micReleased,
                      MeetLeaveSource::unknown}) {
    EXPECT_EQ(meetLeaveSource(rawValue(source)), source);
    EXPECT_EQ(isDefinitive(source), source == MeetLeaveSource::leaveClick || source == MeetLeaveSource::postCallScreen);
  }
  EXPECT_EQ(std::string(rawValue(MeetLeaveSource::postCallScreen)), "post-call-screen");
  // Matching is case-sensitive, and unknown text gives no value instead of
  // MeetLeaveSource::unknown.
  EXPECT_EQ(meetLeaveSource("Leave-Click"), std::nullopt);
}

}  // namespace
}  // namespace ostrel
