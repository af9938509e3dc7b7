/*
 * Puts the speaker side of a recording through stalls, faults, hangs and wakes, over scripted
 * monitor streams. The fixture sets the recording phase by hand and adopts a capture session
 * through startSystemAudio; a test then triggers a recovery and reads back the counts, the log,
 * the notice and the recorded loss. Time is the manual clock, which the fixture's run and passes
 * move in small steps while the event loop settles between them, so cooldowns can be checked to a
 * fraction of a second. The log sink is global to the process and is swapped for as long as a
 * fixture lives.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <map>

#include "capture/fixed_format_monitor_source.h"
#include "capture/mic_capture_session.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/hang_watcher.h"
#include "library/model/storage_locations.h"
#include "platform/audio/testing/fake_monitor_source.h"
#include "platform/log/log_sinks.h"
#include "platform/log/logger.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"
#include "session/tests/speaker_channel_test_access.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using platform::audio::FakeMonitorSource;
using platform::audio::MonitorError;
using Loss = SpeakerCaptureStatus::Loss;

// Pushed onto the monitor source as a scripted open error, it makes a stream fail to open.
const MonitorError kNoSink{MonitorError::Step::resolveMonitor, 5, "the sound server has no default sink"};
constexpr const char* kCaptureStopped = "相手の声の取得が止まったため、録音されていません。";
constexpr const char* kFormatNotice = "相手の声のフォーマットが非対応のため録音されません。";

// Captures the process-wide log for its lifetime and gives the previous sink back at the end.
struct RecoveryCaptureLog {
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Read by the member initialiser, which runs before the constructor's body installs the
  // capturing sink; otherwise the destructor would restore the wrong one.
  std::shared_ptr<platform::log::LogSink> previous = platform::log::currentSink();
  RecoveryCaptureLog() { platform::log::setSink(sink); }
  ~RecoveryCaptureLog() { platform::log::setSink(previous); }
  // Counts messages that contain the text, each once, however often the text occurs in it.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& message : sink->messages()) n += message.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

// Sleep and wake that the test posts.
class FakeSleepWake final : public MicSleepWakeSource {
 public:
  std::uint64_t observe(std::function<void()> willSleep, std::function<void()> didWake) override {
    observers_[next_] = {std::move(willSleep), std::move(didWake)};
    return next_++;
  }
  void remove(std::uint64_t token) override { observers_.erase(token); }
  void sleep() {
    // Walks a copy, because a callback may add or remove observers and so invalidate the
    // iterators. An observer removed during the round is still called in that round.
    for (auto& [token, pair] : std::map(observers_)) {
      if (pair.first) pair.first();
    }
  }
  void wake() {
    for (auto& [token, pair] : std::map(observers_)) {
      if (pair.second) pair.second();
    }
  }
  std::size_t observers() const { return observers_.size(); }

 private:
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::pair<std::function<void()>, std::function<void()>>> observers_;
};

// A hang watcher whose hangs the test reports.
class FakeHangWatcher final : public HangWatcher {
 public:
  void start(Handler handler) override { handler_ = std::move(handler); }
  // Dropping the handler makes a later hang do nothing and turns running() false.
  void stop() override { handler_ = nullptr; }
  void hang() {
    if (handler_) handler_();
  }
  bool running() const { return handler_ != nullptr; }

 private:
  Handler handler_;
};

// A recorder in the recording phase whose system audio is adopted through the real start,
// over scripted monitor streams on the manual clock. The microphone is not part of it.
class RecorderRecoveryTest : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    // Fresh per run, also for the cases of one test.
    log.sink->clear();
    // A new source for each case, so that scripted errors and the open count start from nothing.
    // The sleep and hang fakes stay the same objects, so an observer left behind by one case shows
    // in the next.
    monitors = std::make_shared<FakeMonitorSource>();
    clock.setPump([] { QCoreApplication::sendPostedEvents(); });
    recorder->workspaceSleepWake = sleepWake;
    recorder->speaker().makeHangWatcher = [this] { return hangs; };
    recorder->speaker().makeSystemAudioSession = [this] {
      auto session = std::make_shared<SystemAudioCaptureSession>(clock, monitors, nullptr);
      session->screenRecordingGranted = [] { return true; };
      // The bounce restarts at once: the browser's wait is the session's own business.
      session->supplyStallWait = []() -> QCoro::Task<void> { co_return; };
      return session;
    };
  }

  void TearDown() override {
    // After a degrade the channel no longer holds the session, but `adopted` does. When both are
    // the same one, stopRequested keeps it from being stopped twice.
    for (const auto& session : {recorder->speaker().session(), adopted}) {
      if (!session || !session->pipeline() || session->stopRequested()) continue;
      session->requestStop();
      session->pipeline()->awaitCompletion(5);
      (void)session->finishPipeline(true);
    }
    // The watches are stopped before the loop is drained, so their tasks can end while the
    // recorder still exists.
    recorder->speaker().stopMonitorWatch();
    recorder->speaker().stopHangWatcher();
    platform::testing::runUntilIdle(std::chrono::milliseconds(500));
    adopted.reset();
    RecorderTest::TearDown();
  }

  void adopt(SystemAudioBackend backend) {
    std::filesystem::create_directories(recordingFolderURL(id));
    recorder->setCurrentID(id);
    recorder->setPhase(RecorderPhase::recording);
    // The session tries the fixed-format stream first. Failing that one open makes it fall back to
    // the native format, which the last check of this function confirms.
    if (backend == SystemAudioBackend::nativeFormat) monitors->push({.openError = kNoSink});
    run(recorder->speaker().startSystemAudio(id));
    adopted = recorder->speaker().session();
    ASSERT_TRUE(adopted);
    ASSERT_EQ(adopted->activeBackend(), backend);
  }

  // Runs a task to its end, moving the clock on in small steps while it waits.
  static QCoro::Task<void> awaitInto(QCoro::Task<void> task, bool* done) {
    co_await task;
    *done = true;
  }

  void run(QCoro::Task<void> task) {
    bool done = false;
    auto runner = awaitInto(std::move(task), &done);
    // Gives up after 10000 steps of 10 ms, 100 s on the manual clock. The clock moves only while
    // the task is still waiting, so a task that ends at once costs no time and leaves cooldowns as
    // they were.
    for (int i = 0; !done && i < 10000; ++i) {
      platform::testing::runUntilIdle(std::chrono::milliseconds(200));
      if (!done) clock.advance(10ms);
    }
    ASSERT_TRUE(done);
  }

  void passes(double seconds, double step = 0.1) {
    // The small margin absorbs rounding: ten steps of 0.1 add up to just under 1.0 and would
    // otherwise cause an eleventh. A duration that is no multiple of the step runs over to the
    // next full step.
    for (double done = 0; done + 1e-9 < seconds; done += step) {
      clock.advanceSeconds(step);
      ASSERT_TRUE(platform::testing::runUntilIdle());
    }
  }

  // What the speaker channel holds of the recording.
  auto& speakerState() { return testing::speakerState(recorder->speaker()); }

  // The tick's last pass saw the recording at `seconds` of audio.
  void observeAudioAt(double seconds) {
    RecordingRun::ActivityReading reading;
    reading.now = clock.date();
    reading.micSeconds = seconds;
    recorder->run().observeActivity(reading);
  }

  void deliverBuffer() {
    ASSERT_TRUE(monitors->last()->deliverSilence(480, std::nullopt));
    // Waits for the source's queue, so that the buffer is counted before the clock moves on. The
    // cast throws for any other source, so this works only with the fixed-format backend.
    dynamic_cast<FixedFormatMonitorSource&>(*adopted->source()).syncSampleQueue();
  }

  // Triggers one recovery and returns the fault count after it; an unchanged count means that the
  // recovery was suppressed or exempt.
  int fault(MonitorRecoveryTrigger trigger = MonitorRecoveryTrigger::streamStopped) {
    run(recorder->speaker().recoverMonitorSource(id, "SCKit stream stopped (didStopWithError)", trigger));
    return speakerState().monitorRecoveryCount;
  }

  RecoveryCaptureLog log;
  std::shared_ptr<FakeMonitorSource> monitors = std::make_shared<FakeMonitorSource>();
  std::shared_ptr<FakeSleepWake> sleepWake = std::make_shared<FakeSleepWake>();
  std::shared_ptr<FakeHangWatcher> hangs = std::make_shared<FakeHangWatcher>();
  std::shared_ptr<SystemAudioCaptureSession> adopted;
  const std::string id = folderID(1);
};

TEST_F(RecorderRecoveryTest, TheSupplyWatchJudgesTheLastBufferAfterTwoSecondsAndASilentStreamAfterTen) {
  struct Case {
    const char* name;
    std::optional<double> bufferAt;  // seconds after the watch's first pass
    int lastQuietPass;               // the watch passes once a second from its start
  };
  const Case cases[] = {
      {"a last buffer 1.9 s old is no stall", 1.1, 3},
      {"one 2.0 s old is", 1.0, 2},
      {"a stream that never delivers stalls 10 s after arming", std::nullopt, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already set the fixture up once. Taking it down first keeps the calls
    // paired and gives each case a new recorder and an empty log.
    TearDown();
    SetUp();
    adopt(SystemAudioBackend::fixedFormat);
    ASSERT_TRUE(speakerState().monitorSupplyWatchTask);
    if (c.bufferAt) {
      passes(*c.bufferAt);
      deliverBuffer();
    }
    // Stops 0.05 s after the last pass that must stay quiet. With a buffer at 1.1 s it runs to
    // 3.05 s: the pass at 3 s sees an age of 1.9 s, the one at 4 s sees 2.9 s and bounces. With a
    // buffer at 1.0 s the pass at 3 s sees exactly 2.0 s, which already counts as a stall.
    passes(c.lastQuietPass + 0.05 - c.bufferAt.value_or(0), 0.05);
    EXPECT_EQ(speakerState().monitorRecoveryCount, 0);
    passes(1.0, 0.05);
    EXPECT_EQ(speakerState().monitorRecoveryCount, 1);
    EXPECT_EQ(log.count("SCKit supply stalled → bouncing system audio source (count=1)"), 1);
    EXPECT_EQ(monitors->openCount(), 2u) << "the bounce opened a new stream";
  }
}

TEST_F(RecorderRecoveryTest, AMonitorNeitherArmedNorFedIsNeverJudgedAndAfterADegradeTheWatchEnds) {
  adopt(SystemAudioBackend::fixedFormat);
  // As a bounce leaves it: re-prepared, not yet producing. Nothing is judged until it produces.
  auto& source = dynamic_cast<FixedFormatMonitorSource&>(*adopted->source());
  source.stop();
  ASSERT_TRUE(source.prepare());
  // Longer than both the 2 s and the 10 s limit, so either judgement would have shown.
  passes(15, 0.5);
  EXPECT_EQ(speakerState().monitorRecoveryCount, 0);
  run(recorder->speaker().degradeSpeakerToMicOnly(id, adopted, Loss::recoveryLimit, kCaptureStopped));
  EXPECT_EQ(speakerState().monitorSupplyWatchTask, std::nullopt);
}

TEST_F(RecorderRecoveryTest, TenFaultBouncesThenAStallDegradeAtOnceWhileAWakeStaysExempt) {
  adopt(SystemAudioBackend::fixedFormat);
  // No buffers are fed here while minutes pass, so the supply watch would add stalls of its own to
  // the counts.
  recorder->speaker().stopMonitorWatch();
  // Wake bounces do not count towards the limit.
  fault(MonitorRecoveryTrigger::wake);
  EXPECT_EQ(speakerState().monitorRecoveryCount, 0);
  EXPECT_EQ(recorder->speaker().captureStatus().wakeRecoveries, 1);
  // The wake bounce leaves the fault count at 0 but still starts the cooldown, so a fault 9.9 s
  // later is suppressed.
  passes(9.9, 0.3);
  EXPECT_EQ(fault(), 0) << "inside the cooldown";
  EXPECT_EQ(log.count("SCKit stream stopped (didStopWithError) detected but suppressed by cooldown"), 1);
  for (int n = 1; n <= 10; ++n) {
    passes(10, 1);
    EXPECT_EQ(fault(), n);
  }
  EXPECT_EQ(recorder->speaker().captureStatus().faultRecoveries, 10);
  ASSERT_EQ(recorder->speaker().session(), adopted);

  // At the limit a wake neither bounces nor degrades: its own count stays at 1 and the session is
  // kept.
  fault(MonitorRecoveryTrigger::wake);
  EXPECT_EQ(log.count("recovery limit reached but trigger is exempt (wake); skipping degrade"), 1);
  EXPECT_EQ(recorder->speaker().captureStatus().wakeRecoveries, 1);
  EXPECT_EQ(recorder->speaker().session(), adopted);

  observeAudioAt(42);
  // No time has passed since the tenth fault, so the degrade is not held back by the cooldown.
  run(recorder->speaker().recoverMonitorSource(id, "SCKit supply stalled", MonitorRecoveryTrigger::supplyStall));
  EXPECT_EQ(log.count("SCKit supply stalled → SCKit recovery limit reached; degrading to mic-only"), 1);
  EXPECT_EQ(recorder->speaker().session(), nullptr);
  EXPECT_FALSE(recorder->speaker().hasSpeaker());
  EXPECT_EQ(recorder->speaker().captureStatus().loss, Loss::recoveryLimit);
  // Taken from the last activity reading, not from the clock.
  EXPECT_EQ(recorder->speaker().captureStatus().lostAtSeconds, 42);
  EXPECT_EQ(recorder->notices().systemAudioNotice(), kCaptureStopped);
  EXPECT_TRUE(recorder->speaker().degradedOffset());
  EXPECT_TRUE(speakerState().degradedSpeakerRingDropped);
  EXPECT_EQ(recorder->speaker().transcription(), nullptr);
  EXPECT_EQ(recorder->phase(), RecorderPhase::recording);
  const int opened = static_cast<int>(monitors->openCount());
  fault();
  EXPECT_EQ(static_cast<int>(monitors->openCount()), opened) << "a released channel is not bounced again";
}

TEST_F(RecorderRecoveryTest, HangBouncesAreThirtySecondsApartAndAtMostFive) {
  adopt(SystemAudioBackend::nativeFormat);
  ASSERT_TRUE(hangs->running());
  EXPECT_EQ(sleepWake->observers(), 0u) << "a tap channel watches no sleep or wake";
  auto hangAndSettle = [&] {
    hangs->hang();
    // The bounce runs on after the hang is reported, so it gets a second of manual time to finish.
    passes(1.0, 0.05);
    EXPECT_FALSE(speakerState().isBouncingSpeaker);
  };
  hangAndSettle();
  EXPECT_EQ(speakerState().bounceCount, 1);
  for (int n = 2; n <= 5; ++n) {
    ASSERT_TRUE(speakerState().lastBounceAt);
    const auto last = *speakerState().lastBounceAt;
    // Measured from the bounce itself, since settling has already used about a second. The
    // suppressed try at 29 s uses another, so hardly any wait is left before the one at 30 s.
    passes(29 - clock.date().secondsSince(last), 0.5);
    hangAndSettle();
    EXPECT_EQ(speakerState().bounceCount, n - 1) << "29 s after the previous bounce";
    passes(30 - clock.date().secondsSince(last), 0.5);
    hangAndSettle();
    EXPECT_EQ(speakerState().bounceCount, n);
  }
  // One suppressed try in each of the four rounds. The fifth below comes from the limit alone, as
  // 60 s is well past the cooldown.
  EXPECT_EQ(log.count("coreaudiod hang detected but suppressed by cooldown/limit"), 4);
  passes(60, 5);
  hangAndSettle();
  EXPECT_EQ(speakerState().bounceCount, 5);
  EXPECT_EQ(log.count("coreaudiod hang detected but suppressed by cooldown/limit"), 5);
  EXPECT_EQ(recorder->speaker().session(), adopted) << "no degrade on the hang path";
  EXPECT_TRUE(recorder->speaker().hasSpeaker());
  EXPECT_EQ(recorder->speaker().captureStatus().faultRecoveries, 5);
}

TEST_F(RecorderRecoveryTest, SleepThenWakeGivesOneWakeRecoveryTwoSecondsLater) {
  adopt(SystemAudioBackend::fixedFormat);
  EXPECT_EQ(sleepWake->observers(), 2u);
  // The supply is fed throughout, so only the wake can bounce.
  sleepWake->sleep();
  sleepWake->wake();
  // 19 steps of 0.1 s reach 1.9 s without a bounce; the next step reaches 2.0 s and brings it. A
  // buffer in each step keeps the supply watch quiet.
  for (int i = 0; i < 19; ++i) {
    deliverBuffer();
    passes(0.1, 0.1);
  }
  EXPECT_EQ(recorder->speaker().captureStatus().wakeRecoveries, 0);
  passes(0.1, 0.1);
  EXPECT_EQ(recorder->speaker().captureStatus().wakeRecoveries, 1);
  EXPECT_EQ(speakerState().monitorRecoveryCount, 0);
  EXPECT_EQ(log.count("system sleep detected during SCKit recording (id=" + id + ")"), 1);
  EXPECT_EQ(log.count("system wake detected during SCKit recording (id=" + id + "); scheduling preventive recovery"), 1);
  EXPECT_EQ(log.count("wake → bouncing system audio source (count=0)"), 1);
}

TEST_F(RecorderRecoveryTest, AFailedBounceShowsTheNoticeOfItsCauseAndKeepsTheFirstLoss) {
  struct Case {
    const char* name;
    SystemAudioBackend backend;
    const char* notice;
  };
  const Case cases[] = {
      {"screen capture", SystemAudioBackend::fixedFormat, kCaptureStopped},
      {"tap after a hang", SystemAudioBackend::nativeFormat, kFormatNotice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    adopt(c.backend);
    // Muted first, so that the loss has something to clear.
    recorder->mute().setManualMute(true, MuteSpan::Channel::speaker);
    ASSERT_TRUE(recorder->mute().speakerMute().manual);
    observeAudioAt(7);
    // The next open fails, so the bounce finds no stream to go on with.
    monitors->push({.openError = kNoSink});
    if (c.backend == SystemAudioBackend::fixedFormat) {
      fault();
    } else {
      hangs->hang();
      passes(1.0, 0.05);
    }
    EXPECT_EQ(log.count("system audio source bounce failed → falling back to mic-only"), 1);
    EXPECT_EQ(recorder->speaker().captureStatus().loss, Loss::bounceFailed);
    EXPECT_EQ(recorder->speaker().captureStatus().lostAtSeconds, 7);
    EXPECT_EQ(recorder->notices().systemAudioNotice(), c.notice);
    EXPECT_FALSE(recorder->speaker().hasSpeaker());
    EXPECT_FALSE(recorder->mute().speakerMute().manual) << "a lost channel's mute is cleared";
    EXPECT_EQ(recorder->speaker().session(), adopted) << "kept until the stop";
    EXPECT_EQ(speakerState().monitorSupplyWatchTask, std::nullopt);
    EXPECT_EQ(speakerState().hangWatcher, nullptr);
    EXPECT_EQ(sleepWake->observers(), 0u);

    observeAudioAt(9);
    // A second loss at 9 s changes neither the recorded cause nor its time of 7 s, but its notice
    // does replace the one shown.
    recorder->speaker().markSpeakerLost(id, adopted, Loss::formatMismatch, kFormatNotice);
    EXPECT_EQ(recorder->speaker().captureStatus().loss, Loss::bounceFailed) << "the first loss stays";
    EXPECT_EQ(recorder->speaker().captureStatus().lostAtSeconds, 7);
    EXPECT_EQ(recorder->notices().systemAudioNotice(), kFormatNotice);
  }
}

}  // namespace
}  // namespace ostrel
