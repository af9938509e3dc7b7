/*
 * Drives the leave countdown tick by tick with hand-made audio signals, without a recorder or a
 * clock. receive starts a 25 s count or upgrades its source; each tick then takes the signals and
 * the elapsed seconds and returns the action due. The tests fix the ticks on which that action is
 * an announcement, a stop, a mere notice or a cancel. They also read the ladder's state directly
 * to see what an upgrade keeps and what a new code resets.
 */
#include "meetings/meet_leave_ladder.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

using Action = MeetLeaveLadder::TickAction;
using Outcome = MeetLeaveLadder::ReceiveOutcome;
const std::string kMeetLeaveLadderCode = "abc-defg-hij";

// The far end is quiet at this moment, 0.0001 against a threshold of 0.01, but has been heard
// before. That second fact is what allows the count to end in a stop.
MeetLeaveSignals audible(double at) {
  MeetLeaveSignals signals;
  signals.audioSeconds = at;
  signals.speakerLevel = 0.0001f;
  signals.speakerThreshold = 0.01f;
  signals.speakerEverAudible = true;
  return signals;
}

struct LadderRun {
  std::vector<Action> actions;
  std::vector<std::optional<int>> shown;
  // Ticks are numbered from 1, which leaves 0 free to mean that the action never came.
  int tickOf(Action action) const {
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (actions[i] == action) return int(i) + 1;
    }
    return 0;
  }
};

// Moves the audio position on by one second per tick and quits once the ladder stops counting, so
// the number of actions tells on which tick the count ended.
LadderRun run(MeetLeaveLadder& ladder, MeetLeaveSignals signals, int ticks, double start = 100) {
  LadderRun out;
  for (int i = 1; i <= ticks && ladder.isCounting(); ++i) {
    signals.audioSeconds = start + i;
    out.actions.push_back(ladder.tick(signals, 1.0));
    out.shown.push_back(ladder.displayedCountdownSeconds());
  }
  return out;
}

TEST(MeetLeaveLadderTest, PostCallScreenAnnouncesOnTick15CountsDownAndStopsOnTick25) {
  MeetLeaveLadder ladder;
  ASSERT_EQ(ladder.receive(kMeetLeaveLadderCode, MeetLeaveSource::postCallScreen, 100), Outcome::started);
  const LadderRun r = run(ladder, audible(100), 30);
  EXPECT_EQ(r.tickOf(Action::announceCountdown), 15);
  EXPECT_EQ(r.tickOf(Action::stop), 25);
  EXPECT_EQ(r.actions.size(), 25u);
  // Indexes 14 to 23 are ticks 15 to 24. On tick 15 the 25 s have shrunk to 10, the first number
  // shown; index 13, one tick earlier, must show nothing.
  std::vector<std::optional<int>> shown(r.shown.begin() + 14, r.shown.begin() + 24);
  EXPECT_EQ(shown, (std::vector<std::optional<int>>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_FALSE(r.shown[13]);
  // A finished count leaves nothing behind: the ladder equals a newly made one.
  EXPECT_EQ(ladder, MeetLeaveLadder{});
}

TEST(MeetLeaveLadderTest, WithoutAnAudibleUnmutedFarEndTheEndIsANoticeOnly) {
  // First a far end that was never heard, then one that was heard but is muted. Either is enough
  // to turn the stop on tick 25 into a notice.
  for (const auto& [everAudible, muted] : std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}) {
    MeetLeaveLadder ladder;
    ladder.receive(kMeetLeaveLadderCode, MeetLeaveSource::postCallScreen, 100);
    MeetLeaveSignals signals = audible(100);
    signals.speakerEverAudible = everAudible;
    signals.speakerMuted = muted;
    const LadderRun r = run(ladder, signals, 30);
    EXPECT_EQ(r.tickOf(Action::notifyOnly), 25);
    EXPECT_EQ(r.tickOf(Action::stop), 0);
  }
}

TEST(MeetLeaveLadderTest, AWeakSourceIsNeverAnnouncedAndEndsInANoticeOnTick25) {
  MeetLeaveLadder ladder;
  ladder.receive(kMeetLeaveLadderCode, MeetLeaveSource::tabClose, 100);
  const LadderRun r = run(ladder, audible(100), 30);
  EXPECT_EQ(r.tickOf(Action::announceCountdown), 0);
  EXPECT_EQ(r.tickOf(Action::notifyOnly), 25);
  for (const auto& shown : r.shown) EXPECT_FALSE(shown);
}

TEST(MeetLeaveLadderTest, ALeaveClickSettlesThenStopsOnTheSameTicks) {
  struct Case {
    float level;
    int settledAfter;  // ticks until the leave position is taken
  };
  // A far end below the threshold settles after 3 ticks; one at 0.5, well above 0.01, is waited
  // for until tick 5.
  for (const Case c : {Case{0.0001f, 3}, Case{0.5f, 5}}) {
    MeetLeaveLadder ladder;
    ladder.receive(kMeetLeaveLadderCode, MeetLeaveSource::leaveClick, 100);
    MeetLeaveSignals signals = audible(100);
    signals.speakerLevel = c.level;
    int settled = 0;
    LadderRun r;
    // Repeats the loop of run() because settling and leaveAtSeconds have to be looked at between
    // ticks.
    for (int i = 1; i <= 30 && ladder.isCounting(); ++i) {
      signals.audioSeconds = 100 + i;
      r.actions.push_back(ladder.tick(signals, 1.0));
      if (!settled && !ladder.settling) {
        settled = i;
        // The leave position is the audio position of the settling tick, not that of the click:
        // 103 for the quiet case.
        EXPECT_EQ(ladder.leaveAtSeconds, 100.0 + i);
      }
    }
    EXPECT_EQ(settled, c.settledAfter) << c.level;
    // Settling uses up time from the same 25 s, so both levels announce and stop on the ticks a
    // post-call screen would.
    EXPECT_EQ(r.tickOf(Action::announceCountdown), 15) << c.level;
    EXPECT_EQ(r.tickOf(Action::stop), 25) << c.level;
  }
}

TEST(MeetLeaveLadderTest, SpeechAfterTheClickOrActivityAfterTheLeaveCancels) {
  {
    MeetLeaveLadder ladder;
    ladder.receive(kMeetLeaveLadderCode, MeetLeaveSource::leaveClick, 100);
    MeetLeaveSignals signals = audible(101);
    // Half a second after the click at 100, so the user was still talking after pressing leave.
    signals.lastMicSpeechEnd = 100.5;
    EXPECT_EQ(ladder.tick(signals, 1.0), Action::autoCancel);
    EXPECT_FALSE(ladder.isCounting());
  }
  {
    MeetLeaveLadder ladder;
    ladder.receive(kMeetLeaveLadderCode, MeetLeaveSource::leaveClick, 100);
    MeetLeaveSignals signals = audible(101);
    signals.lastMicSpeechEnd = 99;  // before the click: no cancel
    EXPECT_EQ(ladder.tick(signals, 1.0), Action::none);
  }
  // Microphone speech, far-end speech and loud audio are tried one at a time; each lies 0.1 s past
  // the leave at 100 and has to cancel without the others.
  for (int which = 0; which < 3; ++which) {
    MeetLeaveLadder ladder;
    ladder.receive(kMeetLeaveLadderCode, MeetLeaveSource::postCallScreen, 100);
    MeetLeaveSignals signals = audible(105);
    if (which == 0) signals.lastMicSpeechEnd = 100.1;
    if (which == 1) signals.lastSpeakerSpeechEnd = 100.1;
    if (which == 2) signals.lastLoudAudio = 100.1;
    EXPECT_EQ(ladder.tick(signals, 1.0), Action::autoCancel) << which;
  }
}

TEST(MeetLeaveLadderTest, UpgradeTable) {
  using S = MeetLeaveSource;
  struct Case {
    S first;
    S second;
    Outcome outcome;
    S after;
  };
  // Sources rank from weak ones such as tabClose, through leaveClick, to postCallScreen. Only a
  // step up changes the source; an equal or lower one is ignored.
  const std::vector<Case> cases = {
      {S::tabClose, S::pagehide, Outcome::ignored, S::tabClose},
      {S::tabClose, S::leaveClick, Outcome::upgraded, S::leaveClick},
      {S::tabClose, S::postCallScreen, Outcome::upgraded, S::postCallScreen},
      {S::leaveClick, S::postCallScreen, Outcome::upgraded, S::postCallScreen},
      {S::leaveClick, S::leaveClick, Outcome::ignored, S::leaveClick},
      {S::leaveClick, S::domAbsence, Outcome::ignored, S::leaveClick},
      {S::postCallScreen, S::leaveClick, Outcome::ignored, S::postCallScreen},
      {S::postCallScreen, S::postCallScreen, Outcome::ignored, S::postCallScreen},
  };
  for (const auto& c : cases) {
    MeetLeaveLadder ladder;
    ladder.receive(kMeetLeaveLadderCode, c.first, 100);
    // Four ticks take the time left off its starting value, so a restart at 25 would be noticed.
    // They also outlast the 3 ticks a quiet leave click needs to settle.
    for (int i = 0; i < 4; ++i) ladder.tick(audible(101 + i), 1.0);
    const auto remaining = ladder.remainingValue;
    const auto click = ladder.clickAtSeconds;
    EXPECT_EQ(ladder.receive(kMeetLeaveLadderCode, c.second, 110), c.outcome) << rawValue(c.first) << " then " << rawValue(c.second);
    EXPECT_EQ(ladder.source, c.after);
    EXPECT_EQ(ladder.remainingValue, remaining) << "an upgrade keeps the time left";
    // The click position has to survive an upgrade, as later speech is judged against it.
    if (c.first == S::leaveClick) {
      EXPECT_EQ(ladder.clickAtSeconds, click);
    }
  }
  // Another code starts afresh at 25 s.
  MeetLeaveLadder ladder;
  ladder.receive(kMeetLeaveLadderCode, S::postCallScreen, 100);
  // Eight ticks use up part of the first count, so the 25.0 below can only come from a restart.
  for (int i = 0; i < 8; ++i) ladder.tick(audible(101 + i), 1.0);
  EXPECT_EQ(ladder.receive("zzz-yyyy-xxx", S::tabClose, 120), Outcome::started);
  EXPECT_EQ(ladder.remainingValue, 25.0);
  EXPECT_EQ(ladder.countingCode, "zzz-yyyy-xxx");
}

TEST(MeetLeaveLadderTest, AnUpgradeLateInAWeakCountIsAnnouncedBeforeTheTimeGoesDown) {
  MeetLeaveLadder ladder;
  ladder.receive(kMeetLeaveLadderCode, MeetLeaveSource::tabClose, 100);
  // 25 - 20 = 5 s left, already below the 10 s at which a definitive source is announced.
  for (int i = 0; i < 20; ++i) ladder.tick(audible(101 + i), 1.0);
  ASSERT_EQ(ladder.remainingValue, 5.0);
  ladder.receive(kMeetLeaveLadderCode, MeetLeaveSource::postCallScreen, 121);
  // The announcing tick takes no time off here, so the user sees the full 5 s that remain.
  EXPECT_EQ(ladder.tick(audible(122), 1.0), Action::announceCountdown);
  EXPECT_EQ(ladder.remainingValue, 5.0);
  EXPECT_EQ(ladder.displayedCountdownSeconds(), 5);
}

}  // namespace
}  // namespace ostrel
