#include "capture/mic_engine_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "capture/tests/mic_engine_test_support.h"
#include "platform/audio/testing/fake_input_engine.h"
#include "platform/log/log_sinks.h"

namespace ostrel {
namespace {

using platform::audio::AudioDeviceDescription;
using platform::audio::FakeInputEngine;
using platform::media::AudioFormat;
using testing::ManualQueue;
using testing::TimedLogSink;

const AudioFormat kMono48 = AudioFormat::floatPlanar(48000, 1);

template <typename T>
std::vector<T> eventsOf(const std::vector<MicEngineEvent>& events) {
  std::vector<T> found;
  for (const auto& event : events) {
    if (const auto* e = std::get_if<T>(&event.value)) found.push_back(*e);
  }
  return found;
}

struct ControllerFixture : ::testing::Test {
  platform::ManualClock clock;
  ManualQueue queue;
  std::shared_ptr<TimedLogSink> sink = std::make_shared<TimedLogSink>(clock);
  platform::log::ScopedSink scopedSink{sink};
  std::shared_ptr<FakeInputEngine::Script> script = std::make_shared<FakeInputEngine::Script>(clock, queue);
  std::shared_ptr<MicEngineController> controller = MicEngineController::make(
      queue, clock, FakeInputEngine::factory(script), [this](double s) { pauseQueue(s); });
  std::optional<platform::media::PcmBuffer> drained = platform::media::PcmBuffer::make(kMono48, 16384);
  std::optional<platform::media::PcmBuffer> drainedStereo =
      platform::media::PcmBuffer::make(AudioFormat::floatPlanar(48000, 2), 16384);
  std::shared_ptr<AudioPipeline> pipeline;
  std::shared_ptr<FirstHostTimeAnchor> anchor = std::make_shared<FirstHostTimeAnchor>();
  std::vector<MicEngineEvent> events;
  std::vector<MicCaptureFailureContext> terminals;
  double activatedAt = 0;

  void SetUp() override {
    clock.setPump([this] {
      queue.drain();
      drainRing();
    });
    AudioDeviceDescription mic;
    mic.deviceID = 1;
    mic.name = "Built-in Microphone";
    mic.transport = "BuiltIn";
    mic.nominalSampleRate = 48000;
    script->setDevice(mic);
  }

  // The drain thread's part, done on the test thread so that the ring keeps pace with
  // the manual clock.
  void drainRing() {
    if (!pipeline) return;
    auto& into = pipeline->format().channelCount == 2 ? *drainedStereo : *drained;
    while (pipeline->ringBuffer().read(into).frames > 0) {
    }
  }

  // The queue's thread pausing: time passes and the ring drains meanwhile.
  void pauseQueue(double seconds) {
    clock.advanceSeconds(seconds);
    drainRing();
  }

  void TearDown() override {
    // Stopped, every queued operation is skipped: letting the clock run out fires the
    // timers that still hold the controller, so nothing outlives the clock.
    controller->stop();
    queue.drain();
    clock.advanceSeconds(200);
    queue.drain();
  }

  // The session's start path, then activation.
  void start(AudioFormat locked = kMono48) {
    auto format = controller->configureInput();
    ASSERT_TRUE(format.hasValue());
    ASSERT_EQ(*format, locked);
    pipeline = AudioPipeline::create(*format, {}, std::make_shared<testing::DiscardingConsumer>());
    ASSERT_NE(pipeline, nullptr);
    controller->setTapTarget(pipeline, anchor);
    ASSERT_TRUE(controller->removeInputTap().hasValue());
    ASSERT_TRUE(controller->installTap(*format).hasValue());
    ASSERT_TRUE(controller->startEngine().hasValue());
    activatedAt = clock.uptimeSeconds();
    controller->activate({pipeline, anchor, *format,
                          [this](const MicCaptureFailureContext& c) { terminals.push_back(c); },
                          [this](const MicEngineEvent& e) { events.push_back(e); },
                          std::uint64_t(clock.now(platform::ClockKind::uptime).count())});
    queue.drain();
  }

  void run(double seconds) {
    const int steps = int(std::lround(seconds / 0.05));
    for (int i = 0; i < steps; ++i) {
      clock.advanceSeconds(0.05);
      queue.drain();
      drainRing();
    }
  }

  int callsStartingWith(const std::string& prefix) const {
    int count = 0;
    for (const auto& call : script->calls()) count += call.rfind(prefix, 0) == 0;
    return count;
  }

  void changeConfiguration() {
    script->postConfigurationChanges(1);
    queue.drain();
  }

  // The system's default input becomes another device.
  void useInputDevice(std::uint32_t id, const std::string& name) {
    AudioDeviceDescription description;
    description.deviceID = id;
    description.name = name;
    script->setDevice(description);
    script->setDefaultInputDevice(id);
  }
};

TEST_F(ControllerFixture, RetapExceptionsSuspendAtTheThirdAndACleanReinstallResetsTheCount) {
  struct Case {
    int failures;
    bool suspends;
  };
  for (const Case c : {Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(c.failures);
    TearDown();
    events.clear();
    terminals.clear();
    script = std::make_shared<FakeInputEngine::Script>(clock, queue);
    SetUp();
    controller = MicEngineController::make(queue, clock, FakeInputEngine::factory(script),
                                           [this](double s) { pauseQueue(s); });
    start();
    run(0.5);
    // The hardware moved to 44.1 kHz: the change retaps through a converter, and the
    // installation raises.
    script->setInputFormats({AudioFormat::floatPlanar(44100, 1)});
    script->failNext("installTap", c.failures);
    changeConfiguration();
    run(1.0);
    EXPECT_TRUE(terminals.empty());
    const auto suspended = eventsOf<MicEngineEvent::Suspended>(events);
    if (c.suspends) {
      ASSERT_EQ(suspended.size(), 1u);
      EXPECT_EQ(suspended[0].context.reason, MicCaptureFailureContext::Reason::retapExceptionThreshold);
      EXPECT_EQ(suspended[0].context.consecutiveExceptions, 3);
      EXPECT_TRUE(controller->isSuspended());
    } else {
      EXPECT_TRUE(suspended.empty());
      EXPECT_EQ(controller->consecutiveCaptureExceptions(), 0);
      EXPECT_FALSE(controller->isSuspended());
      EXPECT_GE(callsStartingWith("installTap 44100.0Hz/1ch"), 3);
    }
    controller->stop();
    queue.drain();
  }
}

TEST_F(ControllerFixture, AnUnconvertibleTapFormatIsTheOneTerminalReport) {
  // Stereo recording; three channels cannot be mixed to two.
  script->setInputFormats({AudioFormat::floatPlanar(48000, 2)});
  start(AudioFormat::floatPlanar(48000, 2));
  run(0.5);
  script->setInputFormats({AudioFormat::floatPlanar(48000, 3)});
  changeConfiguration();
  run(1.0);
  ASSERT_EQ(terminals.size(), 1u);
  EXPECT_EQ(terminals[0].reason, MicCaptureFailureContext::Reason::tapConverterUnavailable);
  EXPECT_EQ(terminals[0].lockedFormat, (MicCaptureFailureContext::Format{48000, 2}));
  EXPECT_TRUE(sink->contains("capture unavailable (terminal): tap converter unavailable"));
  EXPECT_TRUE(sink->contains("duplicate=false"));
  // Everything queued later is skipped.
  changeConfiguration();
  run(5.0);
  EXPECT_EQ(terminals.size(), 1u);
  EXPECT_FALSE(controller->isSuspended());
  controller->stop();
  queue.drain();
}

TEST_F(ControllerFixture, AnUnchangedFormatAndDeviceOnlyLogsButANewDeviceRetaps) {
  start();
  run(1.0);
  const int taps = callsStartingWith("installTap");
  changeConfiguration();
  run(1.0);
  EXPECT_TRUE(sink->contains("config change: suppress (format unchanged, engine running)"));
  EXPECT_EQ(callsStartingWith("installTap"), taps);

  useInputDevice(2, "USB Headset");
  changeConfiguration();
  run(1.0);
  EXPECT_TRUE(sink->contains("config change: default input device changed (1 -> 2); not suppressing"));
  EXPECT_EQ(callsStartingWith("installTap"), taps + 1);
  controller->stop();
  queue.drain();
}

// A stream that died (the sound server restarted) delivers nothing until the retap: the
// retap puts silence in its place, so the track keeps the clock and what comes after sits
// where it was said.
TEST_F(ControllerFixture, ARetapFillsWhatTheOldTapMissedSoTheTrackKeepsTheClock) {
  script->setTapFrameBudget(4096 * 5);
  start();
  script->setTapFrameBudget(std::nullopt);  // the retap's tap delivers
  run(2.0);
  const std::uint64_t beforeRetap = pipeline->ringBuffer().writtenFrames();
  ASSERT_EQ(beforeRetap, 4096u * 5);
  useInputDevice(2, "USB Headset");
  changeConfiguration();
  run(3.0);
  ASSERT_EQ(callsStartingWith("installTap"), 2);
  const double timeline = clock.uptimeSeconds() - double(*anchor->firstHostTime()) / 1e9;
  const double written = double(pipeline->ringBuffer().writtenFrames()) / 48000;
  // Behind the clock by at most the buffer the new tap is filling.
  EXPECT_LE(written, timeline + 0.05);
  EXPECT_GE(written, timeline - 4096 / 48000.0 - 0.05);
  EXPECT_EQ(sink->withPrefix("retap: filled ").size(), 1u);
  controller->stop();
  queue.drain();
}

TEST_F(ControllerFixture, WithThreeRebuildsInTheWindowAChangeIsHeldUntilTwoSecondsOfQuiet) {
  start();
  run(1.0);
  // Three handled changes on a new device each: three rebuild cycles.
  for (std::uint32_t device = 2; device <= 4; ++device) {
    useInputDevice(device, "Mic " + std::to_string(device));
    changeConfiguration();
    run(3.0);
  }
  const int taps = callsStartingWith("installTap");
  script->setDefaultInputDevice(2);
  const double changedAt = clock.uptimeSeconds();
  changeConfiguration();
  run(1.9);
  const auto held = sink->withPrefix("config change: holding rebuild (flapping: 3 cycles in window); retry in 1.30s");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_NEAR(held[0].uptime - changedAt, 0.7, 0.051);
  EXPECT_EQ(callsStartingWith("installTap"), taps);
  run(0.2);
  EXPECT_EQ(callsStartingWith("installTap"), taps + 1);
  controller->stop();
  queue.drain();
}

TEST_F(ControllerFixture, ASilentTapIsRetappedBouncedThenSuspendedWithBackedOffAttempts) {
  script->setTapFrameBudget(4096 * 5);
  start();
  script->setTapFrameBudget(0);  // every later tap is silent
  run(12.0);
  // Supply checks run every second from 2 s after activation. The insurance retap stays
  // armed while no new tap delivers, so the second stall bounces at once.
  const auto retap = sink->withPrefix("mic supply stalled; retapping (attempt 1)");
  ASSERT_EQ(retap.size(), 1u);
  EXPECT_NEAR(retap[0].uptime - activatedAt, 3.0, 0.051);  // check 2
  const auto bounce = sink->withPrefix("mic supply still stalled after retaps");
  ASSERT_EQ(bounce.size(), 1u);
  EXPECT_NEAR(bounce[0].uptime - activatedAt, 5.0, 0.051);  // check 4
  const auto beyond = sink->withPrefix("mic supply stalled beyond recovery");
  ASSERT_EQ(beyond.size(), 1u);
  EXPECT_NEAR(beyond[0].uptime - activatedAt, 7.0, 0.051);  // check 6
  ASSERT_EQ(eventsOf<MicEngineEvent::StallOnset>(events).size(), 1u);
  const auto suspended = eventsOf<MicEngineEvent::Suspended>(events);
  ASSERT_EQ(suspended.size(), 1u);
  EXPECT_EQ(suspended[0].context.reason, MicCaptureFailureContext::Reason::supplyStalled);
  EXPECT_TRUE(suspended[0].context.stallOnsetSeconds.has_value());
  EXPECT_EQ(suspended[0].context.tapLandedAfterBounce, false);
  EXPECT_TRUE(terminals.empty());

  const double suspendedAt = beyond[0].uptime;
  run(100.0);
  const auto attempts = sink->withPrefix("mic suspended: recovery attempt ");
  std::vector<double> started;
  for (const auto& line : attempts) {
    if (line.message.find("failed") == std::string::npos) started.push_back(line.uptime);
  }
  ASSERT_GE(started.size(), 4u);
  // 5 s after the suspension, then 10, 20 and 40 s after each failed 5 s observation.
  EXPECT_NEAR(started[0] - suspendedAt, 5.0, 0.051);
  EXPECT_NEAR(started[1] - started[0], 5.0 + 10.0, 0.11);
  EXPECT_NEAR(started[2] - started[1], 5.0 + 20.0, 0.11);
  EXPECT_NEAR(started[3] - started[2], 5.0 + 40.0, 0.11);
  EXPECT_EQ(eventsOf<MicEngineEvent::Attempt>(events).size(), 4u);
  controller->stop();
  queue.drain();
}

struct SuspendedFixture : ControllerFixture {
  double suspendedAt = 0;
  // A recording whose tap went silent until the controller suspended it.
  void suspendBySilence() {
    script->setTapFrameBudget(4096 * 5);
    start();
    script->setTapFrameBudget(0);
    run(7.5);
    ASSERT_TRUE(controller->isSuspended());
    suspendedAt = sink->withPrefix("mic supply stalled beyond recovery")[0].uptime;
    // The retaps before the suspension filled the stall up to themselves; the suspension's
    // own first fill is a tick (1 s) after it.
    writtenAtSuspension = written();
  }
  std::uint64_t writtenAtSuspension = 0;
  std::uint64_t written() const { return pipeline->ringBuffer().writtenFrames(); }
  double timelineSeconds() const {
    return clock.uptimeSeconds() - double(*anchor->firstHostTime()) / 1e9;
  }
};

TEST_F(SuspendedFixture, SilenceKeepsTheTrackWithTheClockAndTheResumeClosesTheGap) {
  suspendBySilence();
  run(10.0);
  // Ticks fill up to each whole second; between ticks the track is at most a second behind.
  EXPECT_NEAR(double(written()), 48000 * timelineSeconds(), 48000 * 1.05);
  const std::uint64_t before = written();
  run(10.0);
  EXPECT_NEAR(double(written() - before), 480000.0, 2400);
  script->setTapFrameBudget(std::nullopt);  // the next attempt's tap delivers
  run(30.0);
  const auto resumed = eventsOf<MicEngineEvent::Resumed>(events);
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_FALSE(controller->isSuspended());
  EXPECT_FALSE(resumed[0].info.afterSleepOnly);
  // At the resume the track (tap frames and silence) is as long as the time since its
  // first frame, save the buffer the tap is filling.
  const double period = 4096 / 48000.0;
  const double resumedAt = sink->withPrefix("mic resumed after")[0].uptime;
  const double timeline = resumedAt - double(*anchor->firstHostTime()) / 1e9;
  EXPECT_LE(resumed[0].info.resumedAudioSeconds, timeline);
  EXPECT_GT(resumed[0].info.resumedAudioSeconds, timeline - period);
  // Exactly: the silence ends where the next buffer of the attempt's tap begins, so that
  // buffer lands where it was recorded. That tap delivers a buffer every buffer length from
  // the attempt's bounce, and the resume comes at the first observation, 0.5 s later.
  double attemptAt = 0;
  for (const auto& line : sink->withPrefix("mic suspended: recovery attempt ")) {
    if (line.message.find("failed") == std::string::npos) attemptAt = line.uptime;
  }
  const double nextBuffer = attemptAt + std::floor(0.5 / period) * period;
  EXPECT_NEAR(resumed[0].info.resumedAudioSeconds, nextBuffer - double(*anchor->firstHostTime()) / 1e9, 1.0 / 48000);
  // The suspension's silence runs from where the retaps before it left the track, which the
  // insurance retap kept within its 0.4 s of the clock.
  EXPECT_NEAR(resumed[0].info.filledSeconds, resumed[0].info.resumedAudioSeconds - writtenAtSuspension / 48000.0,
              1.0 / 48000);
  EXPECT_LT(resumed[0].info.filledSeconds, resumedAt - suspendedAt + 0.45);
  EXPECT_GT(resumed[0].info.filledSeconds, resumedAt - suspendedAt);
  EXPECT_EQ(eventsOf<MicEngineEvent::Attempt>(events).back().attempt.tapLanded, true);
  controller->stop();
  queue.drain();
}

// A fill tick that comes while an attempt's tap is observed, after that tap's last buffer
// began, would leave the track past where the tap's next buffer begins; it stops short, and
// the resume still ends the silence exactly there.
TEST_F(SuspendedFixture, AFillTickDuringTheObservationLeavesRoomForTheTapsNextBuffer) {
  suspendBySilence();  // fill ticks every second from suspendedAt
  script->setTapFrameBudget(std::nullopt);
  // A sleep while the attempt is awaited moves it to 2 s after the wake: off the ticks' beat,
  // so that the tick at suspendedAt + 6 s falls between the tap's last buffer and the
  // observation 0.5 s after the attempt.
  run(suspendedAt + 2.3 - clock.uptimeSeconds());
  controller->sleep();
  queue.drain();
  run(1.25);
  controller->wake();
  queue.drain();
  run(3.0);
  const auto resumed = eventsOf<MicEngineEvent::Resumed>(events);
  ASSERT_EQ(resumed.size(), 1u);
  const auto attempts = sink->withPrefix("mic suspended: recovery attempt ");
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_NEAR(attempts[0].uptime - suspendedAt, 5.55, 0.001);
  const double period = 4096 / 48000.0;
  const double nextBuffer = attempts[0].uptime + std::floor(0.5 / period) * period;
  EXPECT_NEAR(resumed[0].info.resumedAudioSeconds, nextBuffer - double(*anchor->firstHostTime()) / 1e9, 1.0 / 48000);
  controller->stop();
  queue.drain();
}

TEST_F(ControllerFixture, AnHourAsleepAddsNoSilence) {
  start();
  run(2.0);
  controller->sleep();
  queue.drain();
  ASSERT_TRUE(controller->isSuspended());
  ASSERT_EQ(eventsOf<MicEngineEvent::SleepSuspended>(events).size(), 1u);
  const std::uint64_t atSleep = pipeline->ringBuffer().writtenFrames();
  clock.suspend(platform::seconds(3600));
  queue.drain();
  controller->wake();
  queue.drain();
  run(5.0);
  const auto resumed = eventsOf<MicEngineEvent::Resumed>(events);
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_TRUE(resumed[0].info.afterSleepOnly);
  // The hour asleep is not on the host clock; the seconds awake around it are silence, so
  // the track keeps pace with the host clock beside the system-audio track.
  EXPECT_LT(resumed[0].info.filledSeconds, 6.0);
  EXPECT_LT(double(pipeline->ringBuffer().writtenFrames() - atSleep), 48000 * 6.0);
  const double timeline = clock.uptimeSeconds() - double(*anchor->firstHostTime()) / 1e9;
  EXPECT_NEAR(double(pipeline->ringBuffer().writtenFrames()) / 48000, timeline, 0.1);
  controller->stop();
  queue.drain();
}

TEST_F(SuspendedFixture, AStopDuringASuspensionFillsTheTailAndReportsBothParts) {
  suspendBySilence();
  run(3.7);  // the stop falls between two fill ticks
  std::optional<std::pair<double, double>> fill;
  controller->stop([&](double incremental, double residual) { fill = {incremental, residual}; });
  queue.drain();
  ASSERT_TRUE(fill.has_value());
  EXPECT_GT(fill->second, 0.0);
  EXPECT_LE(fill->second, 2.5);
  EXPECT_NEAR(double(written()) / 48000, timelineSeconds(), 0.05);
  EXPECT_NEAR(fill->first + fill->second, double(written() - writtenAtSuspension) / 48000, 1.0 / 48000);
  EXPECT_TRUE(MicEngineController::pendingMicEngineTeardowns().empty());
}

TEST_F(ControllerFixture, ABufferAfterStopIsCountedButNotWrittenAndTheTeardownLeavesTheTable) {
  start();
  run(1.0);
  auto* engine = script->latest();
  ASSERT_NE(engine, nullptr);
  const std::uint64_t written = pipeline->ringBuffer().writtenFrames();
  const std::uint64_t frames = controller->tapFrames();
  controller->stop();
  controller->stop();
  const auto pending = MicEngineController::pendingMicEngineTeardowns();
  ASSERT_EQ(pending.size(), 1u);
  engine->deliverOne(1);
  EXPECT_EQ(controller->tapFrames(), frames + 4096);
  EXPECT_EQ(pipeline->ringBuffer().writtenFrames(), written);
  queue.drain();
  EXPECT_TRUE(MicEngineController::pendingMicEngineTeardowns().empty());
}

TEST_F(ControllerFixture, AnAbandonedControllerStaysInTheTableUntilAStopsTeardownRuns) {
  start();
  run(1.0);
  controller->abandon();
  run(5.0);
  EXPECT_EQ(MicEngineController::pendingMicEngineTeardowns().size(), 1u);
  controller->stop();
  queue.drain();
  EXPECT_TRUE(MicEngineController::pendingMicEngineTeardowns().empty());
}

TEST_F(ControllerFixture, AStartFormatWithNoChannelsIsAnInvalidInputFormat) {
  for (const AudioFormat format : {AudioFormat{48000, 0}, AudioFormat{0, 1}}) {
    script->setInputFormats({format});
    auto configured = controller->configureInput();
    ASSERT_FALSE(configured.hasValue());
    EXPECT_EQ(configured.error().kind, MicCaptureError::Kind::invalidInputFormat);
  }
}

}  // namespace
}  // namespace ostrel
