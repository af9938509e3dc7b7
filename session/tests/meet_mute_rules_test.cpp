/*
 * Checks the rules behind Meet mute sync: how many frames an unmute reaches back, which mute flags
 * apply, whether an event counts as booked with a room, and how frame spans become seconds. The
 * rules are called with plain values and a fixed kNow, so the tests need no clock, recorder or
 * setup.
 */
#include "session/control/meet_mute_rules.h"

#include <gtest/gtest.h>

#include <limits>


namespace ostrel {
namespace {

using Choice = MeetMuteSyncPolicy::Choice;
using platform::Date;

const Date kNow = Date::fromUnixSeconds(1748768400.0);

TEST(MeetMuteRules, UnmuteBackDatesTheTimeSinceTheTabUnmutedUpToTheHold) {
  struct Case {
    const char* name;
    double sampleRate;
    double hold;
    double agoMs;  // how long before now the tab unmuted
    std::int64_t frames;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The result is the rate times the elapsed time, capped at the hold and never below 0. At 48
  // kHz, 300 ms gives 0.3 × 48000 = 14400, while 2 s is cut to 0.5 s, 24000. At 44.1 kHz, 0.1234 ×
  // 44100 = 5441.94 becomes 5442, so the product is not truncated.
  const Case cases[] = {
      {"300 ms ago", 48000, 0.5, 300, 14400},
      {"2 s ago: only the hold", 48000, 0.5, 2000, 24000},
      {"in the future", 48000, 0.5, -250, 0},
      {"just now", 48000, 0.5, 0, 0},
      {"44.1 kHz 123.4 ms", 44100, 0.5, 123.4, 5442},
      {"no rate", 0, 0.5, 300, 0},
      {"no hold", 48000, 0, 300, 0},
      {"unreadable time", 48000, 0.5, nan, 0},
  };
  for (const auto& c : cases) {
    // The rule takes the unmute time in milliseconds but kNow in seconds. A NaN agoMs carries
    // through to atMs.
    const double atMs = kNow.unixSeconds() * 1000.0 - c.agoMs;
    EXPECT_EQ(MeetMuteRules::unmuteBackdateFrames(c.sampleRate, c.hold, kNow, atMs), c.frames) << c.name;
  }
}

TEST(MeetMuteRules, TheMicrophoneFollowsAFreshMuteOfTheCodeInEffectUnlessARoomOrAChoiceSaysOtherwise) {
  using Report = MeetMuteRules::Report;
  using Fields = MeetMuteRules::MeetFields;
  const Report fresh{true, kNow.addingSeconds(-3)};
  struct Case {
    const char* name;
    bool enabled;
    bool room;
    bool hasCode;
    std::optional<Choice> choice;
    std::optional<Report> report;
    Fields expected;
  };
  // The first flag needs the setting, a code in effect and a muted report less than 10 s old. The
  // second needs the setting and either the choice stop, or no choice and no room. They vary
  // separately: a room with a fresh mute gives {true, false}.
  const Case cases[] = {
      {"no room, no choice: muted and followed", true, false, true, std::nullopt, fresh, {true, true}},
      {"a room keeps recording", true, true, true, std::nullopt, fresh, {true, false}},
      {"choice stop overrides the room", true, true, true, Choice::stop, fresh, {true, true}},
      {"choice record overrides no room", true, false, true, Choice::record, fresh, {true, false}},
      {"a report 10 s old no longer mutes", true, false, true, std::nullopt, Report{true, kNow.addingSeconds(-10)},
       {false, true}},
      {"a report 9.9 s old still mutes", true, false, true, std::nullopt, Report{true, kNow.addingSeconds(-9.9)},
       {true, true}},
      {"an unmuted report", true, false, true, std::nullopt, Report{false, kNow.addingSeconds(-1)}, {false, true}},
      {"no report", true, false, true, std::nullopt, std::nullopt, {false, true}},
      {"no code in effect", true, false, false, std::nullopt, fresh, {false, true}},
      {"setting off", false, false, true, Choice::stop, fresh, {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeetMuteRules::syncedMeetFields(c.enabled, c.room, c.hasCode, c.choice, c.report, kNow), c.expected)
        << c.name;
  }
}

TEST(MeetMuteRules, AMeetingBookedWithARoomNamesOneThatIsNotBlank) {
  LinkedEventSnapshot event;
  EXPECT_FALSE(MeetMuteRules::bookedWithRoom(event));
  EXPECT_FALSE(MeetMuteRules::bookedWithRoom(std::nullopt));
  // A list with entries is not enough, since whitespace counts as blank.
  event.rooms = std::vector<std::string>{" \n", ""};
  EXPECT_FALSE(MeetMuteRules::bookedWithRoom(event));
  event.rooms->push_back(" 会議室A ");
  EXPECT_TRUE(MeetMuteRules::bookedWithRoom(event));
}

TEST(MeetMuteRules, SpansAreReadInSecondsOfTheTrackAndOpenOnesCloseAtTheInputPosition) {
  // At 48000 frames per second, 144000 is 3 s and the input position 480000 is 10 s.
  MuteGate::SpanSnapshot snapshot;
  snapshot.sampleRate = 48000;
  snapshot.inputPosition = 480000;
  snapshot.spans = {
      {MuteKind::manual, 48000, 96000},   // 1 s to 2 s
      {MuteKind::meet, 120000, 120000},   // no length: skipped
      {MuteKind::meet, 144000, std::nullopt},
  };
  const auto open = MeetMuteRules::muteSpans(snapshot, MuteSpan::Channel::mic, false);
  const std::vector<MuteSpan> expectedOpen = {{MuteSpan::Channel::mic, MuteKind::manual, 1.0, 2.0},
                                              {MuteSpan::Channel::mic, MuteKind::meet, 3.0, std::nullopt}};
  EXPECT_EQ(open, expectedOpen);

  // The last argument closes open spans: the one from 3 s now ends at 10 s instead of having no
  // end.
  const auto closed = MeetMuteRules::muteSpans(snapshot, MuteSpan::Channel::speaker, true);
  const std::vector<MuteSpan> expectedClosed = {{MuteSpan::Channel::speaker, MuteKind::manual, 1.0, 2.0},
                                                {MuteSpan::Channel::speaker, MuteKind::meet, 3.0, 10.0}};
  EXPECT_EQ(closed, expectedClosed);

  // Closed here, the span would have no length and is dropped; left open, its end is still unknown
  // and it stays.
  snapshot.spans.back().startFrame = snapshot.inputPosition;  // opened at the very end
  EXPECT_EQ(MeetMuteRules::muteSpans(snapshot, MuteSpan::Channel::mic, true).size(), 1u);
  EXPECT_EQ(MeetMuteRules::muteSpans(snapshot, MuteSpan::Channel::mic, false).size(), 2u);

  // Frames cannot be turned into seconds without a rate, so the result is empty, as for no
  // snapshot.
  snapshot.sampleRate = 0;
  EXPECT_TRUE(MeetMuteRules::muteSpans(snapshot, MuteSpan::Channel::mic, false).empty());
  EXPECT_TRUE(MeetMuteRules::muteSpans(nullptr, MuteSpan::Channel::mic, false).empty());
}

}  // namespace
}  // namespace ostrel
