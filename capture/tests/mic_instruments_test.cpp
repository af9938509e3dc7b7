/*
 * Exercises the instruments that watch a capture while it runs: a stall monitor for the main
 * thread, a gate for audio callbacks, a debouncer, a rebuild guard and two trackers. In the
 * monitor tests time moves by hand: the clock advances, the monitor works on its own queue and
 * posts to a fake main thread, and the results are read back from captured log lines. The gate
 * tests use real threads instead, with atomic flags that hold a callback at a known point. The
 * remaining types get their time as an argument or through an injected function.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "capture/main_thread_stall_monitor.h"
#include "capture/mic_accept_gate.h"
#include "capture/mic_config_change_debouncer.h"
#include "capture/mic_engine_op_tracker.h"
#include "capture/mic_rebuild_flap_guard.h"
#include "capture/mic_stage_tracker.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"

namespace ostrel {
namespace {

using platform::ManualClock;

// A stand-in main thread whose posted work runs only when the test lets it.
class FakeMainThread {
 public:
  // Locked because work may be posted from another thread than the one that calls run.
  void post(std::function<void()> fn) {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(fn));
  }
  void run() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard guard(mutex_);
      // Takes the whole queue under the lock and runs it outside. A job that posts again would
      // otherwise lock the mutex twice; as it is, its new job waits for the next run.
      jobs.swap(queue_);
    }
    for (auto& job : jobs) job();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

std::vector<std::string> withPrefix(const platform::log::CaptureSink& sink, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& message : sink.messages()) {
    // Searching backwards from position 0 can match only at the very start of the message.
    if (message.rfind(prefix, 0) == 0) found.push_back(message);
  }
  return found;
}

// stod reads up to the first character that is not part of the number, so the text after the
// figure does no harm. The message must start with the prefix, as those from withPrefix do.
double secondsIn(const std::string& message, const std::string& prefix) {
  return std::stod(message.substr(prefix.size()));
}

// Member order matters. The sink exists before the scope that installs it, and the clock and fake
// main thread exist before the monitor that uses them; destruction runs the other way, so the
// monitor goes first.
struct StallMonitorFixture : ::testing::Test {
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
  ManualClock clock;
  FakeMainThread main;
  bool mainBlocked = false;
  MainThreadStallMonitor monitor{clock, [this](std::function<void()> fn) { main.post(std::move(fn)); },
                                 [] { return std::string("tap.installTap"); }};

  // Lets the clock wait for the monitor's queue, so that work set off by a timer is finished
  // before the test looks at its effects.
  void SetUp() override { clock.setPump([this] { monitor.queue().sync(); }); }

  // Moves time in 0.5 s steps; the main thread runs its posted work after each step
  // unless it is blocked.
  void run(double seconds) {
    // Time moves in whole steps, so a length between two steps is rounded up: run(0.7) advances
    // 1.0 s. The small tolerance keeps rounding from adding a step.
    for (double t = 0; t < seconds - 1e-9; t += 0.5) {
      clock.advanceSeconds(0.5);
      if (!mainBlocked) main.run();
    }
  }
};

TEST_F(StallMonitorFixture, ABlockedMainThreadIsReportedOnceAndItsRecoveryWithTheWholeLength) {
  monitor.start();
  // start hands its work to the queue; waiting here makes sure it has run before time moves.
  monitor.queue().sync();
  run(10.0);
  mainBlocked = true;
  // 7.2 s of block, stepped finely so that the unblock lands mid-tick.
  for (int i = 0; i < 72; ++i) clock.advanceSeconds(0.1);
  mainBlocked = false;
  // Runs what piled up during the block. The recovery line needs a later tick, which the next run
  // provides.
  main.run();
  run(3.0);
  monitor.stop();
  monitor.queue().sync();

  const auto stalled = withPrefix(*sink, "main thread stalled: ");
  ASSERT_EQ(stalled.size(), 1u);
  const double gap = secondsIn(stalled[0], "main thread stalled: ");
  // The threshold is 5 s, and the stall is noticed at a tick shortly after it is passed, hence a
  // range instead of an exact figure.
  EXPECT_GT(gap, 5.0);
  EXPECT_LE(gap, 6.0);
  EXPECT_NE(stalled[0].find("stage=tap.installTap"), std::string::npos);
  const auto recovered = withPrefix(*sink, "main thread recovered after ");
  ASSERT_EQ(recovered.size(), 1u);
  const double duration = secondsIn(recovered[0], "main thread recovered after ");
  // The recovery gives the whole 7.2 s block, not just the part after the report; the range allows
  // for the ticks on either side.
  EXPECT_GE(duration, 7.0);
  EXPECT_LE(duration, 9.0);
  // One decimal.
  const auto decimals = recovered[0].substr(recovered[0].find('.') + 1, recovered[0].find('s') - recovered[0].find('.') - 1);
  EXPECT_EQ(decimals.size(), 1u) << recovered[0];
}

TEST_F(StallMonitorFixture, AStallBeforeStopIsNeverReportedAsEndedAfterARestart) {
  monitor.start();
  // Starting twice must not arm a second timer, which the timer count at the end confirms.
  monitor.start();
  monitor.queue().sync();
  run(2.0);
  mainBlocked = true;
  run(7.0);
  ASSERT_EQ(withPrefix(*sink, "main thread stalled: ").size(), 1u);
  // Stopping forgets the open stall. The work posted before the stop still runs after the restart,
  // and must not be taken for the end of that stall.
  monitor.stop();
  monitor.start();
  monitor.queue().sync();
  mainBlocked = false;
  main.run();
  run(4.0);
  EXPECT_TRUE(withPrefix(*sink, "main thread recovered after ").empty());
  // One timer, however often start was called.
  EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(StallDetector, AGapOfExactlyTheThresholdIsNoStall) {
  StallDetector detector;
  // 15.0 - 10.0 is exactly 5 s, and only a longer gap counts, such as the 5.5 s on the next call.
  EXPECT_FALSE(detector.evaluate(10.0, 15.0).has_value());
  auto began = detector.evaluate(10.0, 15.5);
  ASSERT_TRUE(began.has_value());
  EXPECT_EQ(began->kind, StallDetector::Result::Kind::began);
  // The gap has grown to 6.5 s, but a stall that has already begun is not reported again.
  EXPECT_FALSE(detector.evaluate(10.0, 16.5).has_value());
  auto ended = detector.evaluate(17.0, 17.5);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, StallDetector::Result::Kind::ended);
  // Measured from the last sign of life before the stall to the check that sees the new one: 17.5
  // - 10.0.
  EXPECT_DOUBLE_EQ(ended->seconds, 7.5);
}

TEST(MicAcceptGate, ACallbackOfAnOlderEpochNeitherCountsNorWrites) {
  MicAcceptGate gate;
  std::atomic<std::uint64_t> frames{0};
  // The epoch starts at 0 and goes up by one per call; the argument limits how long a call waits
  // for callbacks that are still counting.
  for (int i = 0; i < 3; ++i) gate.bumpEpoch(0.05);
  const std::uint64_t old = gate.epoch.load();
  ASSERT_EQ(old, 3u);

  // The old tap's callback is inside the counting section on another thread while the
  // epoch advances; bumpEpoch waits for it, and afterwards the old epoch is shut out.
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::thread audio([&] {
    // Raises the counter by hand, as a callback halfway through counting would, so the thread can
    // be held at that point.
    gate.counting.fetch_add(1);
    inside = true;
    while (!release) std::this_thread::yield();
    gate.counting.fetch_sub(1);
  });
  while (!inside) std::this_thread::yield();
  std::thread releaser([&] {
    // Far shorter than the 0.5 s that bumpEpoch may wait, so the bump ends because the callback
    // left and not because time ran out.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    release = true;
  });
  EXPECT_EQ(gate.bumpEpoch(0.5), 4u);
  EXPECT_EQ(gate.counting.load(), 0);
  audio.join();
  releaser.join();

  int written = 0;
  std::thread late([&] {
    gate.count(old, 4096, frames);
    // leave belongs only to an enter that returned true. The refused one must leave inFlight at 0,
    // or a later drain would wait for a callback that isn't there.
    if (gate.enter(old)) {
      ++written;
      gate.leave();
    }
  });
  late.join();
  EXPECT_EQ(frames.load(), 0u);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(gate.inFlight.load(), 0);

  // The current epoch counts even while the gate is suspended, but does not write.
  ASSERT_TRUE(gate.suspend());
  gate.count(4, 4096, frames);
  EXPECT_FALSE(gate.enter(4));
  EXPECT_EQ(frames.load(), 4096u);
  ASSERT_TRUE(gate.resume());
  EXPECT_TRUE(gate.enter(4));
  gate.leave();
  gate.close();
  // Closing is final: unlike suspend, it can't be undone by resume.
  EXPECT_FALSE(gate.resume());
}

TEST(MicAcceptGate, DrainWithZeroTimeoutChecksOnceAndReturnsAtOnce) {
  MicAcceptGate gate;
  EXPECT_TRUE(gate.drainInFlight(0));
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::thread audio([&] {
    // A new gate is at epoch 0, so a callback carrying 0 is current.
    ASSERT_TRUE(gate.enter(0));
    entered = true;
    while (!release) std::this_thread::yield();
    gate.leave();
  });
  while (!entered) std::this_thread::yield();
  const double before = platform::toSeconds(std::chrono::steady_clock::now().time_since_epoch());
  // With a callback inside, both the single check and the short wait report failure; neither
  // blocks until the callback leaves.
  EXPECT_FALSE(gate.drainInFlight(0));
  EXPECT_FALSE(gate.drainInFlight(0.01));
  const double after = platform::toSeconds(std::chrono::steady_clock::now().time_since_epoch());
  EXPECT_LT(after - before, 0.5);
  release = true;
  audio.join();
  EXPECT_TRUE(gate.drainInFlight(0.05));
}

TEST(MicConfigChangeDebouncer, ABurstRunsTheHandlerOnceAfterTheLastPokeAndNeverAfterACancel) {
  ManualClock clock;
  std::vector<double> handled;
  auto debouncer = MicConfigChangeDebouncer::make(
      0.7,
      [&](double delay, std::function<void()> work) {
        clock.scheduleAfter(platform::ClockKind::uptime, platform::seconds(delay), std::move(work));
      },
      [&] { handled.push_back(clock.uptimeSeconds()); });
  const double start = clock.uptimeSeconds();
  // Pokes fall at 0, 0.3 and 0.6 s, and the loop ends at 0.9 s with the last one still pending.
  // The handler is due at 0.6 + 0.7 = 1.3 s; counting from the first poke would give 0.7.
  for (int i = 0; i < 3; ++i) {
    debouncer->poke(0.7);
    clock.advanceSeconds(0.3);
  }
  EXPECT_TRUE(debouncer->isPending());
  clock.advanceSeconds(2.0);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_NEAR(handled[0] - start, 0.6 + 0.7, 1e-6);
  EXPECT_FALSE(debouncer->isPending());

  for (int i = 0; i < 3; ++i) {
    debouncer->poke(0.7);
    clock.advanceSeconds(0.3);
  }
  debouncer->cancel();
  clock.advanceSeconds(2.0);
  EXPECT_EQ(handled.size(), 1u);

  // A debouncer that is gone ignores its scheduled fire.
  debouncer->poke(0.7);
  debouncer.reset();
  clock.advanceSeconds(1.0);
  EXPECT_EQ(handled.size(), 1u);
}

TEST(MicRebuildFlapGuard, CyclesOfTheLastSixtySecondsAndTheHold) {
  MicRebuildFlapGuard guard;
  guard.cycles = {30, 45, 80};
  // Recording at 100 also prunes: 30 is 70 s old and goes, 45 is 55 s old and stays.
  guard.record(100);
  EXPECT_EQ(guard.cycles, (std::vector<double>{45, 80, 100}));
  EXPECT_EQ(guard.recentCycles(104), (std::vector<double>{45, 80, 100}));
  // A cycle exactly 60 s old no longer counts: 105 - 45 = 60.
  EXPECT_EQ(guard.recentCycles(105), (std::vector<double>{80, 100}));
  // Three recent cycles: a change 0.7 s old is held for another 1.3 s; 2.0 s lets it go.
  EXPECT_NEAR(guard.holdRemaining(104, 103.3), 1.3, 1e-9);
  EXPECT_EQ(guard.holdRemaining(104, 102.0), 0);
  // The change is again 0.7 s old, but only two recent cycles remain, too few for a hold.
  EXPECT_EQ(guard.holdRemaining(105, 104.3), 0);
}

TEST(MicEngineOpTracker, ProgressOnlyUpdatesARunningOperation) {
  double now = 5;
  MicEngineOpTracker ops([&] { return now; });
  // With no operation begun there is nothing to update, and progress must not create one.
  ops.progress("ignored");
  EXPECT_FALSE(ops.snapshot().has_value());
  ops.begin("configChange");
  // Until the first progress call the step reads "-". The last field is the time of the latest
  // begin or progress, so it moves from 5 to 6.5 below.
  EXPECT_EQ(ops.snapshot(), (MicEngineOpTracker::Snapshot{"configChange", "-", 5}));
  now = 6.5;
  ops.progress("tap.installTap done");
  EXPECT_EQ(ops.snapshot(), (MicEngineOpTracker::Snapshot{"configChange", "tap.installTap done", 6.5}));
  ops.clear();
  EXPECT_FALSE(ops.snapshot().has_value());
}

TEST(MicStageTracker, LoggedStagesReturnToIdle) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  MicStageTracker tracker;
  EXPECT_EQ(tracker.current(), "idle");
  // The stage is set only while the callable runs, and the callable's result is passed through.
  const int made = tracker.makeEngine("bounce.newEngine", [&] {
    EXPECT_EQ(tracker.current(), "bounce.newEngine");
    return 7;
  });
  EXPECT_EQ(made, 7);
  EXPECT_EQ(tracker.current(), "idle");
  EXPECT_EQ(sink->messages(), (std::vector<std::string>{"mic stage begin: bounce.newEngine",
                                                        "mic stage end: bounce.newEngine"}));
}

}  // namespace
}  // namespace ostrel
