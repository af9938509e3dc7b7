/*
 * Checks timer order, suspension, sleeping and cancellation, mostly on a clock that moves only
 * when the test advances it. The manual tests compare exact firing orders and times without real
 * waiting, and two of them put a sleeper on a second thread. The last test uses the real clock, so
 * it relies on margins of some tens of milliseconds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock/manual_clock.h"
#include "platform/clock/system_clock.h"

namespace platform {
namespace {

TEST(ManualClock, FiresInDeadlineOrderWithTiesInSchedulingOrder) {
  ManualClock clock;
  std::vector<std::string> fired;
  clock.scheduleAfter(ClockKind::uptime, seconds(5), [&] { fired.push_back("b5"); });
  clock.scheduleAfter(ClockKind::uptime, seconds(2), [&] { fired.push_back("a2"); });
  clock.scheduleAfter(ClockKind::continuous, seconds(5), [&] { fired.push_back("c5"); });
  auto cancelled = clock.scheduleAfter(ClockKind::uptime, seconds(3), [&] { fired.push_back("x"); });
  clock.cancel(cancelled);
  // Time is now 4 s in, so only the 2 s timer is due; the next step reaches 14 s and passes both 5
  // s timers, which sit on different clock kinds.
  clock.advance(seconds(4));
  EXPECT_EQ(fired, (std::vector<std::string>{"a2"}));
  clock.advance(seconds(10));
  EXPECT_EQ(fired, (std::vector<std::string>{"a2", "b5", "c5"}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClock, TimersScheduledByTimersFireAtTheirOwnDeadline) {
  ManualClock clock;
  std::vector<double> firedAt;
  std::function<void()> tick = [&] {
    firedAt.push_back(clock.uptimeSeconds());
    // The callback captures tick by reference and schedules it again, so tick must outlive the
    // advance. Four firings end at 0.264 s, well inside the single 1 s step.
    if (firedAt.size() < 4) clock.scheduleAfter(ClockKind::uptime, seconds(0.066), tick);
  };
  clock.scheduleAfter(ClockKind::uptime, seconds(0.066), tick);
  clock.advance(seconds(1));
  ASSERT_EQ(firedAt.size(), 4u);
  // The manual clock's uptime starts at 1000 s, so the last firing, i = 3, is expected at
  // 1000.264.
  for (size_t i = 0; i < firedAt.size(); ++i) EXPECT_NEAR(firedAt[i], 1000 + 0.066 * (i + 1), 1e-9);
}

TEST(ManualClock, SuspendMovesContinuousAndWallButNotUptime) {
  ManualClock clock;
  bool uptimeFired = false, continuousFired = false;
  clock.scheduleAfter(ClockKind::uptime, seconds(10), [&] { uptimeFired = true; });
  clock.scheduleAfter(ClockKind::continuous, seconds(10), [&] { continuousFired = true; });
  Date before = clock.date();
  // Both timers are 10 s away, but a 60 s suspend carries only the continuous clock past its
  // deadline.
  clock.suspend(seconds(60));
  EXPECT_FALSE(uptimeFired);
  EXPECT_TRUE(continuousFired);
  EXPECT_DOUBLE_EQ(clock.date().secondsSince(before), 60.0);
  EXPECT_DOUBLE_EQ(clock.uptimeSeconds(), 1000.0);
}

TEST(ManualClock, AThreeHundredSecondWaitRunsInstantly) {
  ManualClock clock;
  auto started = std::chrono::steady_clock::now();
  std::atomic<bool> slept{false}, done{false};
  std::thread sleeper([&] {
    slept = clock.sleepFor(ClockKind::uptime, seconds(300));
    done = true;
  });
  // Move time on in 30 s steps until the sleeper wakes.
  int steps = 0;
  // The step limit ends the loop even if the sleeper never wakes.
  while (!done && steps < 2000) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    clock.advance(seconds(30));
    ++steps;
  }
  sleeper.join();
  EXPECT_TRUE(slept);
  // 300 s at 30 s a step needs at least 10 steps; steps taken before the sleeper starts only add
  // to the count.
  EXPECT_GE(steps, 10);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(ManualClock, CancelledSleepReturnsFalse) {
  ManualClock clock;
  CancellationSource source;
  // -1 means the sleep has not returned, which keeps that state apart from false, stored as 0.
  std::atomic<int> result{-1};
  std::thread sleeper([&] { result = clock.sleepFor(ClockKind::continuous, seconds(600), source.token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  source.cancel();
  sleeper.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(SystemClock, TimersFireAndSleepsCanBeCancelled) {
  SystemClock clock;
  std::atomic<bool> fired{false};
  clock.scheduleAfter(ClockKind::uptime, std::chrono::milliseconds(20), [&] { fired = true; });
  // The sleep outlasts the 20 ms timer by 40 ms, which leaves the dispatcher time to fire it.
  EXPECT_TRUE(clock.sleepFor(ClockKind::uptime, std::chrono::milliseconds(60)));
  EXPECT_TRUE(fired);
  CancellationSource source;
  source.cancel();
  EXPECT_FALSE(clock.sleepFor(ClockKind::uptime, seconds(30), source.token()));
  EXPECT_GE(clock.now(ClockKind::continuous), clock.now(ClockKind::uptime));
}

}  // namespace
}  // namespace platform
