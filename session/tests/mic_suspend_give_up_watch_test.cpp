#include "session/recorder/mic_suspend_give_up_watch.h"

#include <gtest/gtest.h>

#include <QObject>
#include <optional>

#include "capture/mic_only_suspension_clock.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

// The recorder's side of the watch: suspension bookkeeping on the uptime of a manual clock.
struct GiveUpFixture : ::testing::Test {
  GiveUpFixture() { platform::testing::pumpPostedEvents(clock); }

  double now() const { return clock.uptimeSeconds(); }
  void update() { suspensionClock.update(suspended && !hasSpeaker, now()); }
  void suspend() {
    suspended = true;
    update();
    watch = MicSuspendGiveUpWatch::start(&context, clock, {
        [this] { return suspended; },
        [this] { update(); },
        [this] { return suspensionClock.suspendedSeconds(now()); },
        [this] { gaveUpAt = now(); },
    });
  }
  void resume() {
    suspended = false;
    watch.cancel();
    update();
  }
  void advance(double seconds) {
    for (double done = 0; done < seconds; done += 1) clock.advanceSeconds(1);
    platform::testing::runUntilIdle();
  }

  platform::ManualClock clock;  // outlives the context, whose end cancels the watch's sleep
  QObject context;
  MicOnlySuspensionClock suspensionClock;
  platform::TaskHandle watch;
  bool suspended = false;
  bool hasSpeaker = false;
  std::optional<double> gaveUpAt;
};

TEST_F(GiveUpFixture, AMicrophoneOnlySuspensionGivesUpAtTheFirstCheckThatReachesSixHundredSeconds) {
  advance(2);  // the checks do not line up with whole minutes of the suspension
  const double began = now();
  suspend();
  advance(599);
  EXPECT_FALSE(gaveUpAt);
  advance(10);
  ASSERT_TRUE(gaveUpAt);
  EXPECT_GE(*gaveUpAt - began, 600.0);
  EXPECT_LE(*gaveUpAt - began, 605.0);
  // The checks run 5 s apart from the suspension on, so the 120th one sees exactly 600 s.
  EXPECT_NEAR(*gaveUpAt - began, 600.0, 1e-6);
}

TEST_F(GiveUpFixture, SystemAudioKeepsTheClockStillSoTheRecordingNeverGivesUp) {
  hasSpeaker = true;
  suspend();
  advance(1800);
  EXPECT_FALSE(gaveUpAt);
  EXPECT_DOUBLE_EQ(suspensionClock.suspendedSeconds(now()), 0.0);
}

TEST_F(GiveUpFixture, SuspensionsAddUpWithinThirtyMinutesAndNotAcrossThem) {
  suspend();
  advance(400);
  resume();
  advance(60);
  const double second = now();
  suspend();
  advance(195);
  EXPECT_FALSE(gaveUpAt);
  advance(10);
  ASSERT_TRUE(gaveUpAt);
  EXPECT_GE(*gaveUpAt - second, 200.0);
  EXPECT_LE(*gaveUpAt - second, 205.0);
}

TEST_F(GiveUpFixture, AResumeEndsTheWatchAndAnEarlierSpanOutsideTheWindowDoesNotCount) {
  suspend();
  advance(400);
  resume();
  advance(1900);
  suspend();
  advance(300);
  EXPECT_FALSE(gaveUpAt);
  EXPECT_NEAR(suspensionClock.suspendedSeconds(now()), 300.0, 1e-6);
}

}  // namespace
}  // namespace ostrel
