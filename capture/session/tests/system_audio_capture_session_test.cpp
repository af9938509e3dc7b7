/*
 * Runs the session against a fake monitor source and a manual clock, so that waits of many seconds
 * pass without real time and can be measured exactly. The fixture builds a session on the fake,
 * and `drive` alternates between running pending work and moving the clock until a coroutine ends.
 * Tests push scripts that decide how each opened stream behaves, deliver buffers through the
 * newest stream, and check the results by state, file length and log lines. Before a test stops or
 * measures, it has to let the sample queue catch up with what was delivered.
 */
#include "capture/session/system_audio_capture_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/buffer_pool.h"
#include "capture/fixed_format_monitor_source.h"
#include "capture/native_format_monitor_source.h"
#include "capture/tests/capture_test_support.h"
#include "meetings/mic_usage_snapshot.h"
#include "platform/audio/testing/fake_monitor_source.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/qt/awaitables.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using platform::audio::AudioInputProcess;
using platform::audio::FakeMonitorSource;
using platform::audio::FakeMonitorStream;
using platform::audio::FakeProcessAudioUsage;
using platform::audio::MonitorError;
using platform::audio::StreamDescription;
using platform::media::AudioFormat;
using platform::permissions::FakeScreenCaptureAccess;
using platform::permissions::ScreenCaptureState;

// Swaps the process-wide log sink for a recording one during its lifetime. `previous` is read
// while the members are initialised, before the constructor body installs the new sink, so the
// destructor puts back the right one.
struct CaptureLog {
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  std::shared_ptr<platform::log::LogSink> previous = platform::log::currentSink();
  CaptureLog() { platform::log::setSink(sink); }
  ~CaptureLog() { platform::log::setSink(previous); }
  // Counts messages that contain the text, not occurrences: a message holding it twice counts
  // once.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& message : sink->messages()) n += message.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

// Runs a task to its end, moving the manual clock on in `step`s whenever nothing else is left to do.
template <typename T>
T drive(QCoro::Task<T> task, platform::ManualClock& clock, platform::Nanos step = 20ms) {
  // Optional, so that T needs no default constructor and an empty value can stand for a task still
  // running.
  std::optional<T> out;
  auto runner = [&]() -> QCoro::Task<void> {
    auto pending = std::move(task);
    out.emplace(co_await pending);
  }();
  // The bound turns a task that never ends into a test failure instead of an endless loop.
  for (int i = 0; !out && i < 100000; ++i) {
    // Pending work comes first and the clock moves only if the task is still open, so a finished
    // task adds no further step to the time a test measures.
    platform::testing::runUntilIdle(1s);
    if (!out) clock.advance(step);
  }
  EXPECT_TRUE(out) << "the task never finished";
  return std::move(*out);
}

// Wraps the task in one that yields `true`, because the template stores a result and there is no
// optional of void.
void drive(QCoro::Task<void> task, platform::ManualClock& clock, platform::Nanos step = 20ms) {
  (void)drive([&]() -> QCoro::Task<bool> {
    auto pending = std::move(task);
    co_await pending;
    co_return true;
  }(), clock, step);
}

// The localized text for a failed stream creation shows the code 3 in brackets, while the missing
// sink below is reported by its own description; the backend test tells the two sources' errors
// apart by that.
const MonitorError kRefused{MonitorError::Step::createStream, 3, "refused"};
const MonitorError kNoSink{MonitorError::Step::resolveMonitor, 5, "the sound server has no default sink: No such entity"};

// Counts the frames the caller's observer saw.
class CountingObserver final : public AudioObserver {
 public:
  void consume(const platform::media::PcmBuffer& buffer, std::int64_t) override { frames += buffer.frameLength(); }
  bool acceptsSilence() const override { return true; }
  bool bypassesMuteGate() const override { return false; }
  // Atomic because frames can be counted on another thread than the one the test reads from.
  std::atomic<std::int64_t> frames{0};
};

// Gives each buffer back at once and reports its end immediately, for a pipeline whose output
// nobody looks at.
class DiscardingConsumer final : public PooledBufferConsumer {
 public:
  void append(std::shared_ptr<PooledAudioBuffer> buffer, std::int64_t) override { buffer->release(); }
  void finish(Finished done) override { done({}); }
};

// SetUp and TearDown can also be called inside a test to get a new session for each case of a
// table.
class SystemAudioCaptureSessionTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: messages logged while the session goes away still land
  // in this sink.
  CaptureLog log;
  platform::testing::TemporaryDirectory folder;
  platform::ManualClock clock;
  std::shared_ptr<FakeMonitorSource> monitors = std::make_shared<FakeMonitorSource>();
  FakeScreenCaptureAccess access{ScreenCaptureState::granted};
  std::unique_ptr<SystemAudioCaptureSession> session;
  std::filesystem::path output = folder.path() / "speaker.m4a";
  std::atomic<int> mismatches{0};

  // The session takes the fake monitors as they are now, so a test that wants another fake
  // replaces it before calling this. With no browser probe, a supply-stall bounce does not wait
  // for a browser.
  void SetUp() override {
    platform::testing::pumpPostedEvents(clock);
    session = std::make_unique<SystemAudioCaptureSession>(clock, monitors, nullptr);
    // Asked at the start rather than here, so a test can still change the grant after SetUp.
    session->screenRecordingGranted = [this] { return access.preflight(); };
  }
  void TearDown() override {
    // A test that has already finished its session, or never started one, has no pipeline and
    // skips this.
    if (session->pipeline()) {
      session->requestStop();
      // The drain has to end before the finish is told `true`, because the finish then reads the
      // writer and releases everything.
      session->pipeline()->awaitCompletion(5);
      (void)session->finishPipeline(true);
    }
    // Lets posted callbacks run while the fixture they refer to still exists.
    platform::testing::runUntilIdle(1s);
  }

  platform::Result<void, SystemAudioError> start(SystemAudioCaptureSession::ObserversBuilder observers = nullptr,
                                                 SystemAudioCaptureSession::MicAnchor anchor = nullptr) {
    return drive(session->startWithBackendFallback(output, nullptr, std::move(observers), std::move(anchor),
                                                   [this] { ++mismatches; }),
                 clock);
  }
  std::shared_ptr<FakeMonitorStream> stream() { return monitors->last(); }
  // Waits until the fixed-format source has worked through the buffers delivered so far; without
  // it a stop or a check could overtake them. Does nothing for the tap source.
  void syncSource() {
    if (auto* fixedFormat = dynamic_cast<FixedFormatMonitorSource*>(session->source().get())) fixedFormat->syncSampleQueue();
  }
  // Stop, wait, finish: the order the session asks of its callers, with the outcome of the wait
  // passed on.
  SystemAudioCaptureSession::FinishResult stopAndFinish() {
    session->requestStop();
    const bool finished = session->pipeline()->awaitCompletion(5);
    return session->finishPipeline(finished);
  }
};

TEST_F(SystemAudioCaptureSessionTest, BackendOrderFollowsTheScreenRecordingGrant) {
  struct Case {
    const char* name;
    ScreenCaptureState grant;
    // Taken one per opened stream, in order; an empty script opens normally.
    std::vector<FakeMonitorSource::Script> scripts;
    std::vector<platform::audio::MonitorSource::Mode> tried;
    std::optional<SystemAudioBackend> adopted;
    // Empty where some backend is adopted; otherwise the error of the last one tried.
    std::string error;
    int suppressedLogs;
  };
  using Mode = platform::audio::MonitorSource::Mode;
  // The fixed format is tried first in each row, and the tap follows only where the grant is given
  // and the first one failed. Where both fail, the text is the tap's.
  const std::vector<Case> cases = {
      {"granted, both fail: the tap's error", ScreenCaptureState::granted, {{.openError = kNoSink}, {.openError = kRefused}},
       {Mode::fixedFormat, Mode::nativeFormat}, std::nullopt, "システム音声デバイスの作成に失敗しました（3）", 0},
      {"granted, the tap takes over", ScreenCaptureState::granted, {{.openError = kNoSink}, {}},
       {Mode::fixedFormat, Mode::nativeFormat}, SystemAudioBackend::nativeFormat, "", 0},
      {"granted, fixed format first", ScreenCaptureState::granted, {{}}, {Mode::fixedFormat}, SystemAudioBackend::fixedFormat, "", 0},
      {"denied: fixed format only, its error", ScreenCaptureState::denied, {{.openError = kNoSink}}, {Mode::fixedFormat},
       std::nullopt, kNoSink.description, 1},
      {"not determined: fixed format only", ScreenCaptureState::notDetermined, {{}}, {Mode::fixedFormat}, SystemAudioBackend::fixedFormat,
       "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.sink->clear();
    // The new fake is in place before SetUp hands it to the next session. The TearDown below still
    // works on the old session, which holds its own pointer to the old fake.
    monitors = std::make_shared<FakeMonitorSource>();
    for (const auto& script : c.scripts) monitors->push(script);
    access.setState(c.grant);
    TearDown();
    SetUp();
    auto result = start();
    std::vector<Mode> tried;
    for (const auto& request : monitors->requests()) tried.push_back(request.mode);
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(session->activeBackend(), c.adopted);
    EXPECT_EQ(result.hasValue(), c.adopted.has_value());
    if (!result) {
      EXPECT_EQ(result.error().localizedDescription(), c.error);
    }
    EXPECT_EQ(log.count("tap fallback suppressed because screen recording is not granted"), c.suppressedLogs);
    if (c.adopted) {
      EXPECT_EQ(log.count(std::string("system audio backend adopted: ") + backendName(*c.adopted)), 1);
    }
    if (!c.error.empty()) {
      // When no backend is adopted, each one tried has failed and logged once. The row where the
      // tap takes over also logs a failure, which this check leaves out.
      EXPECT_EQ(log.count("source failed: "), static_cast<int>(c.tried.size()));
    }
    // One stream for the adopted source and none otherwise; a failed source that stayed open would
    // raise the count.
    EXPECT_EQ(monitors->liveStreams(), c.adopted ? 1u : 0u) << "every failed source was stopped and dropped";
  }
}

TEST_F(SystemAudioCaptureSessionTest, WritesAMonoTrackThroughTheWaveformAndTheCallersObservers) {
  auto counting = std::make_shared<CountingObserver>();
  std::optional<AudioFormat> builtFor;
  auto started = start([&](const AudioFormat& format) {
    builtFor = format;
    return std::vector<std::shared_ptr<AudioObserver>>{counting};
  });
  ASSERT_TRUE(started.hasValue()) << started.error().localizedDescription();
  // The observers are built for the planar format that the source hands on, although the test
  // delivers interleaved frames.
  EXPECT_EQ(builtFor, AudioFormat::floatPlanar(48000, 2));
  EXPECT_EQ(session->lockedFormat(), AudioFormat::floatPlanar(48000, 2));
  // 4800 stereo frames are 0.1 s; ten deliveries make the 48000 frames and the 1.0 s checked
  // below.
  std::vector<float> frames(2 * 4800);
  for (std::size_t i = 0; i < 4800; ++i) {
    // 440 Hz over 0.1 s is 44 whole periods, so the repeated buffers join without a jump.
    frames[2 * i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 48000));
    // With both channels equal, averaging them gives the same samples back, so the mono track can
    // be compared with either one.
    frames[2 * i + 1] = frames[2 * i];
  }
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(stream()->deliverInterleaved(frames, 1000 + i));
  // Without this the stop could come before the last buffers have reached the ring, and the length
  // would be short.
  syncSource();
  const auto finished = stopAndFinish();
  EXPECT_FALSE(finished.error);
  EXPECT_FALSE(finished.retained);
  EXPECT_EQ(finished.droppedFrames, 0u);
  EXPECT_DOUBLE_EQ(finished.durationSeconds, 1.0);
  EXPECT_EQ(counting->frames, 48000);
  EXPECT_EQ(session->activeBackend(), SystemAudioBackend::fixedFormat) << "kept after the finish";
  const auto track = testing::readTrack(output);
  ASSERT_EQ(track.size(), 1u) << "speaker.m4a is mono";
  ASSERT_EQ(track[0].size(), 48000u);
  // Frame 120 of the second buffer; in the interleaved source its left sample sits at index 2 *
  // 120 = 240.
  EXPECT_NEAR(track[0][4800 + 120], frames[240], 1e-3);
}

TEST_F(SystemAudioCaptureSessionTest, AFailedStartStopsTheSourceAndThePipelineAndLeavesNoFile) {
  // The tap connects in startProducing: a failure there comes after the pipeline exists.
  monitors->push({.openError = kNoSink});
  // The first script fails the fixed-format source in its prepare; this one opens, then fails when
  // the tap is told to start, with writer and pipeline already built.
  monitors->push({.startError = MonitorError{MonitorError::Step::start, 7, "cannot start the record stream"}});
  auto started = start();
  ASSERT_FALSE(started.hasValue());
  EXPECT_EQ(started.error().localizedDescription(), "システム音声の開始に失敗しました（7）");
  // The session's members are set only after a complete start, so a late failure leaves them as
  // empty as an early one.
  EXPECT_FALSE(session->source());
  EXPECT_FALSE(session->pipeline());
  EXPECT_FALSE(session->lockedFormat());
  EXPECT_EQ(monitors->liveStreams(), 0u);
  EXPECT_FALSE(std::filesystem::exists(output));
  // Without a pipeline the finish returns an empty result, even when told that the drain has
  // ended.
  const auto finished = session->finishPipeline(true);
  EXPECT_FALSE(finished.retained);
  EXPECT_EQ(finished.durationSeconds, 0.0);
}

TEST_F(SystemAudioCaptureSessionTest, FinishRetainsAPipelineWhoseDrainDidNotEndAndClearsItLater) {
  // Both arguments give the same result because the missing pipeline is noticed before the
  // argument is looked at.
  for (bool finished : {false, true}) {
    const auto result = session->finishPipeline(finished);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.droppedFrames, 0u);
    EXPECT_FALSE(result.retained) << "a session that never started has nothing to retain";
    EXPECT_EQ(result.durationSeconds, 0.0);
  }
  ASSERT_TRUE(start().hasValue());
  // 24000 frames at 48000 Hz are the 0.5 s expected once the finish goes through.
  ASSERT_TRUE(stream()->deliverSilence(24000, 1));
  syncSource();
  session->requestStop();
  // The argument alone decides: the session does not look for itself whether the drain has ended.
  const auto retained = session->finishPipeline(false);
  EXPECT_TRUE(retained.retained);
  // The duration stays at its default because the writer is not read while the drain may be using
  // it.
  EXPECT_EQ(retained.durationSeconds, 0.0);
  EXPECT_EQ(log.count("speaker pipeline finish timed out; retaining pipeline to avoid UAF"), 1);
  EXPECT_TRUE(session->pipeline() && session->writer() && session->waveform() && session->source() &&
              session->lockedFormat());
  // Now the wait really is done, so the second finish may read the writer and clear what the first
  // one kept.
  ASSERT_TRUE(session->pipeline()->awaitCompletion(5));
  const auto cleared = session->finishPipeline(true);
  EXPECT_FALSE(cleared.retained);
  EXPECT_DOUBLE_EQ(cleared.durationSeconds, 0.5);
  EXPECT_FALSE(session->pipeline() || session->writer() || session->waveform() || session->source() ||
               session->lockedFormat());
}

TEST_F(SystemAudioCaptureSessionTest, OffsetFromTheMicrophoneComesFromBothFirstHostTimes) {
  // The anchor captures this by reference and is asked again on each call, so changing the
  // variable moves the microphone's start.
  std::optional<std::uint64_t> mic;
  ASSERT_TRUE(start(nullptr, [&] { return mic; }).hasValue());
  EXPECT_EQ(session->offsetFromMicSeconds(), 0.0) << "no system-audio frame yet";
  ASSERT_TRUE(stream()->deliverSilence(480, 5'250'000'000ull));
  syncSource();
  EXPECT_EQ(session->offsetFromMicSeconds(), 0.0) << "no microphone anchor yet";
  mic = 5'000'000'000ull;
  // 5.25 s minus 5.0 s.
  EXPECT_NEAR(session->offsetFromMicSeconds(), 0.25, 1e-9);
  mic = 6'000'000'000ull;
  EXPECT_NEAR(session->offsetFromMicSeconds(), -0.75, 1e-9) << "system audio started first";
  ASSERT_TRUE(drive(session->bounceAfterHang(), clock));
  ASSERT_TRUE(stream()->deliverSilence(480, 9'000'000'000ull));
  syncSource();
  // Had the bounce taken the new stream's 9.0 s as its first time, the offset would be 3.0 s.
  EXPECT_NEAR(session->offsetFromMicSeconds(), -0.75, 1e-9) << "a bounce keeps the first anchor";
}

TEST(SilencePlanTest, QuarterSecondChunksWithFiftyMillisecondsEach) {
  struct Case {
    double gap, rate;
    std::int64_t frames, chunk, chunks, budget;
  };
  // The budget is 50 ms a chunk with a floor of 500: 10 chunks just reach it, 40 chunks give 2000.
  // For 0.1 s at 44100 Hz the chunk of 11025 is larger than the 4410 frames and is not cut down,
  // which still makes one chunk. 1e-5 s is 0.48 frames and rounds to none, while 1/96000 s is half
  // a frame and rounds up to one.
  const std::vector<Case> cases = {
      {2.5, 48000, 120000, 12000, 10, 500},   {10.0, 48000, 480000, 12000, 40, 2000},
      {0.1, 44100, 4410, 11025, 1, 500},      {1e-5, 48000, 0, 0, 0, 0},
      {0.0, 48000, 0, 0, 0, 0},               {-1.0, 48000, 0, 0, 0, 0},
      {1.0 / 96000, 48000, 1, 12000, 1, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    const auto plan = SystemAudioCaptureSession::planSilence(c.gap, c.rate);
    EXPECT_EQ(plan.frames, c.frames);
    EXPECT_EQ(plan.chunkFrames, c.chunk);
    EXPECT_EQ(plan.chunks, c.chunks);
    EXPECT_EQ(plan.budgetMilliseconds, c.budget);
  }
}

TEST_F(SystemAudioCaptureSessionTest, SilenceForAGapIsWrittenInChunksUntilTheBudgetIsSpent) {
  ASSERT_TRUE(start().hasValue());
  // The session's own drain thread empties the ring, so all ten chunks fit.
  EXPECT_EQ(drive(session->insertSilence(2.5, session->pipeline()), clock), 120000);

  // A pipeline nobody drains: its 2 s ring takes 10 chunks, then the 2000 ms budget runs out.
  auto stalled = AudioPipeline::create(AudioFormat::floatPlanar(48000, 2), {}, std::make_shared<DiscardingConsumer>());
  // startDrainThread is not called on this pipeline, so nothing makes room in its ring.
  ASSERT_TRUE(stalled);
  const auto before = clock.now(platform::ClockKind::continuous);
  // 480000 frames are asked for and 120000 go in; the other 360000 appear in the log line below.
  EXPECT_EQ(drive(session->insertSilence(10.0, stalled), clock), 120000);
  // 100 pauses of 20 ms use up the budget. It comes out exact because `drive` moves the clock in
  // steps of the same 20 ms.
  EXPECT_EQ(clock.now(platform::ClockKind::continuous) - before, 2000ms);
  EXPECT_EQ(log.count("bounce: silence insert gave up (ring full) — 360000 frame(s) gap uncorrected"), 1);

  const auto finished = stopAndFinish();
  // Only the first call wrote to the session's file; the stalled pipeline has a consumer of its
  // own.
  EXPECT_DOUBLE_EQ(finished.durationSeconds, 2.5);
}

TEST_F(SystemAudioCaptureSessionTest, ABounceAfterAHangResumesOnTheSameTimelineWithTheGapFilled) {
  ASSERT_TRUE(start().hasValue());
  ASSERT_TRUE(stream()->deliverSilence(48000, 1));
  syncSource();
  // Kept because `stream()` returns the newest stream, which is another one after the bounce.
  auto first = stream();
  const auto bounceStart = clock.now(platform::ClockKind::wall);
  // Steps of 10 ms end exactly on the 500 ms hang wait.
  ASSERT_TRUE(drive(session->bounceAfterHang(), clock, 10ms));
  const double gap = platform::toSeconds(clock.now(platform::ClockKind::wall) - bounceStart);
  // The hang wait alone accounts for half a second.
  EXPECT_GE(gap, 0.5);
  EXPECT_EQ(first->stopCalls(), 1);
  // One open for the start and one for the bounce.
  EXPECT_EQ(monitors->openCount(), 2u);
  ASSERT_TRUE(stream()->deliverSilence(48000, 1));
  syncSource();
  EXPECT_EQ(log.count("bounce: stopping system audio source (tap+aggregate)"), 1);
  EXPECT_EQ(log.count("bounce: resumed capture (gap="), 1);
  const auto finished = stopAndFinish();
  // One second before, one second after, and the gap as silence between them. The gap is rounded
  // to whole frames, hence a tolerance of one frame.
  EXPECT_NEAR(finished.durationSeconds, 2.0 + gap, 1.0 / 48000);
}

TEST_F(SystemAudioCaptureSessionTest, ABounceGivesUpOnAnotherFormatOrAStopDuringItsWait) {
  // The tap takes the monitor's own rate, so a restart can come back at another one.
  monitors->push({.openError = kNoSink});
  ASSERT_TRUE(start().hasValue());
  ASSERT_EQ(session->activeBackend(), SystemAudioBackend::nativeFormat);
  // Changes what the next open reports while the session stays locked to 48000 Hz.
  monitors->nativeDescription = StreamDescription::float32Interleaved(44100, 2);
  EXPECT_FALSE(drive(session->bounceAfterHang(), clock));
  EXPECT_EQ(log.count("bounce: restarted format (44100.0Hz/2ch) != locked format (48000.0Hz/2ch); giving up"), 1);
  EXPECT_EQ(monitors->liveStreams(), 0u) << "the source is left stopped";
  EXPECT_TRUE(session->pipeline() && session->writer() && session->lockedFormat()) << "the file can still finish";

  // Back to the locked rate, so that the second bounce can fail only because of the stop.
  monitors->nativeDescription = StreamDescription::float32Interleaved(48000, 2);
  // Taken before the second bounce, to show that it opens nothing.
  const auto opens = monitors->openCount();
  bool done = false;
  bool resumed = true;
  // Started by hand instead of through `drive`, because the stop has to fall inside the hang wait.
  auto bouncing = [&]() -> QCoro::Task<void> {
    auto task = session->bounceAfterHang();
    resumed = co_await task;
    done = true;
  }();
  // Brings the bounce as far as its hang wait, where it stays because the clock has not moved.
  platform::testing::runUntilIdle(1s);
  session->requestStop();
  // Exactly the length of the hang wait, so one move ends it and the bounce meets the stop
  // request.
  clock.advance(500ms);
  platform::testing::runUntilIdle(1s);
  ASSERT_TRUE(done);
  EXPECT_FALSE(resumed);
  EXPECT_EQ(monitors->openCount(), opens) << "not prepared again";
  // Once, not twice: the first bounce gave up on its format and never reached this check.
  EXPECT_EQ(log.count("bounce: aborted (stop requested during teardown wait)"), 1);
}

TEST_F(SystemAudioCaptureSessionTest, AFormatMismatchStopsTheStreamAndReportsOncePerSession) {
  // Signed 16-bit samples in place of floats: two channels of 2 bytes make the 4 bytes per frame.
  const auto integer = [] {
    StreamDescription d = StreamDescription::float32Interleaved(48000, 2);
    d.formatFlags = StreamDescription::kFlagIsSignedInteger;
    d.bitsPerChannel = 16;
    d.bytesPerFrame = 4;
    return d;
  }();
  // One script for the start and one for the stream that the bounce opens. Opening succeeds with
  // both; the mismatch shows only when the first buffer arrives.
  monitors->push({.description = integer});
  monitors->push({.description = integer});
  ASSERT_TRUE(start().hasValue());
  auto first = stream();
  ASSERT_TRUE(first->deliverInterleaved({1, 2, 3, 4}, 1));
  syncSource();
  // The stop goes through the capture pool and the report through the main executor, so neither
  // need be done when syncSource returns.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return mismatches == 1 && first->stopCalls() == 1; }));
  EXPECT_TRUE(session->pipeline()) << "the pipeline and file stay";

  // The restarted stream mismatches as well, but the session's flag is already set: the log has
  // two mismatches, the callback one.
  ASSERT_TRUE(drive(session->bounceAfterHang(), clock));
  ASSERT_TRUE(stream()->deliverInterleaved({1, 2, 3, 4}, 2));
  syncSource();
  // Gives a second report, had one been posted, the chance to run before the count is checked.
  platform::testing::runUntilIdle(1s);
  EXPECT_EQ(mismatches, 1) << "a second mismatch in the session is not reported";
  EXPECT_EQ(log.count("SCKit first-buffer ASBD mismatch: "), 2);
}

TEST_F(SystemAudioCaptureSessionTest, TheStreamStoppedReportReachesTheRecordersCallback) {
  std::atomic<int> stopped{0};
  // Set before the start, because the session hands the callback to the source while starting it.
  session->onMonitorStreamStopped = [&] { ++stopped; };
  ASSERT_TRUE(start().hasValue());
  stream()->stopByItself();
  // A stream that has already stopped makes no second report.
  stream()->stopByItself();
  EXPECT_EQ(stopped, 1);
}

TEST(BrowserMicTest, ChromeOrChromiumInAnyCaseMeansTheBrowserHasTheMicrophone) {
  struct Case {
    std::set<std::string> ids;
    bool active;
  };
  // One matching name among several is enough, in any case and at any position; a cut-off "chrom"
  // or another browser does not count.
  const std::vector<Case> cases = {
      {{}, false},
      {{"org.mozilla.firefox", "us.zoom.xos"}, false},
      {{"com.google.Chrome"}, true},
      {{"slack", "GOOGLE-CHROME"}, true},
      {{"org.chromium.Chromium"}, true},
      {{"chromium-browser"}, true},
      {{"chrom"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBrowserMicActive(c.ids), c.active) << ::testing::PrintToString(c.ids);
  }
}

// The first process has all three names and yields its app id; the second falls back to its
// binary, the third to its display name. The fourth has none and is left out, so four processes
// give three entries.
TEST(BrowserMicTest, InputUsersAreNamedByAppIdThenBinaryThenName) {
  FakeProcessAudioUsage usage;
  usage.set({{1, "chrome", "com.google.Chrome", "Google Chrome"},
             {2, "pacat", "", "parecord"},
             {3, "", "", "Recorder"},
             {4, "", "", ""}});
  EXPECT_EQ(MicUsageSnapshot::currentInputBundleIDs(usage).activeBundleIDs,
            (std::set<std::string>{"com.google.Chrome", "pacat", "Recorder"}));
}

TEST(BrowserMicTest, TheReacquisitionWaitHoldsOnlyWhileABrowserHoldsTheMicrophone) {
  CaptureLog log;
  platform::ManualClock clock;
  platform::testing::pumpPostedEvents(clock);
  struct Case {
    // The browser holds the microphone before `dropsAt` and again from `retakesAt`.
    double dropsAt;
    double retakesAt;
    double expected;
    const char* reason;  // none: no wait at all
  };
  // A browser that stays gives 1.5 s plus the 1 s hold. One that returns at 3.2 s is missed by the
  // polls at 1.5, 2.0, 2.5 and 3.0 s and found at 3.5 s, which ends the wait at 4.5 s. One that
  // does not return lasts the full 1.5 s plus 87 steps of 0.5 s. With a drop at 0 the very first
  // probe says no, so no time passes.
  const std::vector<Case> cases = {
      {1e9, 1e9, 2.5, "browser-mic-active"},
      {1.0, 3.2, 4.5, "browser-mic-active"},
      {1.0, 1e9, 45.0, "timeout"},
      {0.0, 1e9, 0.0, nullptr},
  };
  for (const auto& c : cases) {
    log.sink->clear();
    // Times in the table count from here, as the clock runs on from one case to the next.
    const auto start = clock.now(platform::ClockKind::continuous);
    auto active = [&] {
      const double t = platform::toSeconds(clock.now(platform::ClockKind::continuous) - start);
      return t < c.dropsAt || t >= c.retakesAt;
    };
    drive(waitForBrowserMicReacquisition(clock, active), clock, 10ms);
    // Allows one clock step of 10 ms and a little rounding.
    EXPECT_NEAR(platform::toSeconds(clock.now(platform::ClockKind::continuous) - start), c.expected, 0.011);
    const int waited = c.reason ? 1 : 0;
    EXPECT_EQ(log.count("adaptive bounce: waiting for Chrome mic re-acquisition (min=1500ms, timeout=45000ms)"), waited);
    if (c.reason) EXPECT_EQ(log.count(std::string("adaptive bounce: hold ended (reason=") + c.reason + ")"), 1);
    else EXPECT_EQ(log.count("adaptive bounce: no browser holds the microphone; restarting at once"), 1);
  }
}

TEST_F(SystemAudioCaptureSessionTest, ABounceAfterASupplyStallWaitsForTheBrowser) {
  int waits = 0;
  // Replaces the default browser wait with a plain pause of 2 s, so the test shows that the bounce
  // calls the hook once and waits for it to end.
  session->supplyStallWait = [&]() -> QCoro::Task<void> {
    ++waits;
    auto pause = platform::sleep(clock, platform::ClockKind::continuous, 2s);
    co_await pause;
  };
  ASSERT_TRUE(start().hasValue());
  const auto before = clock.now(platform::ClockKind::continuous);
  ASSERT_TRUE(drive(session->bounceAfterSupplyStall(), clock));
  EXPECT_EQ(waits, 1);
  EXPECT_GE(clock.now(platform::ClockKind::continuous) - before, 2s);
}

TEST_F(SystemAudioCaptureSessionTest, TheBounceAfterASupplyStallAsksTheGivenProbeWhetherABrowserHoldsTheMicrophone) {
  for (const bool browser : {true, false}) {
    SCOPED_TRACE(browser ? "a browser holds the microphone" : "no browser on the microphone");
    // Ends the session of the round before; in the first round there is only the one from SetUp,
    // which was never started.
    TearDown();
    log.sink->clear();
    int asked = 0;
    // Built here instead of in SetUp because the probe goes in through the constructor. The
    // screen-recording hook must then be set again, or the session would ask the real system.
    session = std::make_unique<SystemAudioCaptureSession>(clock, monitors, [&] {
      ++asked;
      return browser;
    });
    session->screenRecordingGranted = [this] { return access.preflight(); };
    ASSERT_TRUE(start().hasValue());
    const auto before = clock.now(platform::ClockKind::continuous);
    ASSERT_TRUE(drive(session->bounceAfterSupplyStall(), clock));
    // The probe is asked in both rounds: its first answer is what decides whether there is a wait
    // at all.
    EXPECT_GT(asked, 0);
    EXPECT_EQ(log.count("adaptive bounce: waiting for Chrome mic re-acquisition (min=1500ms, timeout=45000ms)"),
              browser ? 1 : 0);
    // With the probe always true the wait is 1.5 s plus 1 s. Comparing with `browser` checks both
    // directions: at least that long with a browser, shorter without one.
    EXPECT_EQ(clock.now(platform::ClockKind::continuous) - before >= 2500ms, browser);
  }
}

}  // namespace
}  // namespace ostrel
