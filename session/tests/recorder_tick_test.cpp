/*
 * Runs the recorder's periodic work on a manual clock, either one pass at a time or as the real
 * loop, and checks what falls due and when. Most tests first put the recorder into the state of a
 * running recording, move the clock or the audio anchors, run a pass and read the result from the
 * run, the meters, the speaker state or the files on disk. The recording has to begin before a
 * speaker session is started, because the session writes into the recording's folder and the
 * offset step reads the metadata written there. Limits are tested just below and exactly at their
 * value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include "backend/live_recording_api.h"
#include "backend/live_recording_reporter.h"
#include "backend/live_recording_spool.h"
#include "capture/fixed_format_monitor_source.h"
#include "capture/reference_aec.h"
#include "capture/session/system_audio_capture_session.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/audio/testing/fake_monitor_source.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/recorder_meters.h"
#include "session/recorder/recording_road.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"
#include "session/tests/speaker_channel_test_access.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Records what was sent; every send succeeds.
class RecordingLiveAPI : public LiveRecordingAPI {
 public:
  // QCoro tasks start running when called, so the report is already in `sent` when the caller gets
  // the task, even before it is awaited.
  QCoro::Task<LiveRecordingSendResult> send(LiveRecordingReport report) override {
    sent.push_back(report);
    co_return LiveRecordingSendResult();
  }
  std::vector<LiveRecordingReport> sent;
};

class RecorderTick : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    platform::testing::pumpPostedEvents(clock);
    // Finds no application using the microphone and counts the calls, which makes `scans` the
    // number of browser probes that ran.
    recorder->micSupervision().inputBundleIDsScan = [this] {
      ++scans;
      return std::set<std::string>{};
    };
  }

  void TearDown() override {
    // Tests without a speaker session skip this. Otherwise the pipeline is asked to stop, given
    // time to complete and only then finished.
    if (speaker && speaker->pipeline()) {
      speaker->requestStop();
      speaker->pipeline()->awaitCompletion(5);
      (void)speaker->finishPipeline(true);
    }
    // Drains what is still posted while the recorder exists; the base TearDown destroys it.
    platform::testing::runUntilIdle(1s);
    RecorderTest::TearDown();
  }

  // The state the start path leaves before it starts the loop.
  void beginRecording() {
    // The metadata file comes first because the offset step reads and rewrites it. begin() also
    // sets the date from which the first heartbeat is counted.
    writeMeta(id);
    recorder->setCurrentID(id);
    recorder->run().begin(clock.date(), RecordingTitleSource::default_);
    recorder->setPhase(RecorderPhase::recording);
  }

  // Waits for the pass itself and then for work it left on the event loop, so the checks that
  // follow see both.
  void pass() {
    platform::testing::awaitTask(recorder->road().tickPass(tick));
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }

  platform::TaskHandle startLoop() {
    // The raw pointer does not keep the recorder alive. It is also the context of the spawned
    // task, and one test destroys the recorder while the loop is waiting.
    RecorderViewModel* r = recorder.get();
    return platform::spawn(r, [r](platform::CancellationToken token) { return r->road().tickLoop(token); });
  }

  // A system-audio session on a fake sound server whose microphone anchor the test sets.
  void startSpeakerSession() {
    // Started outside the recorder, with screen recording refused, and handed to the speaker state
    // at the end. The anchor callback reads `micAnchor` on each call, so a test can set it after
    // the session has started.
    speaker = std::make_shared<SystemAudioCaptureSession>(clock, monitors, nullptr);
    speaker->screenRecordingGranted = [] { return false; };
    std::optional<platform::Result<void, SystemAudioError>> started;
    // Named: the coroutine reads its captures through the closure, which must outlive it.
    const auto body = [&]() -> QCoro::Task<void> {
      auto starting = speaker->startWithBackendFallback(recordingFolderURL(id) / "speaker.m4a", nullptr, nullptr,
                                                        [this] { return micAnchor; });
      started.emplace(co_await starting);
    };
    auto task = body();
    // Alternates between draining the event loop and moving the clock, since the start may wait on
    // either. At most 1000 steps of 20 ms, or 20 s of manual time, pass before the assertion below
    // fails.
    for (int i = 0; !started && i < 1000; ++i) {
      platform::testing::runUntilIdle(1s);
      if (!started) clock.advance(20ms);
    }
    ASSERT_TRUE(started && started->hasValue());
    testing::speakerState(recorder->speaker()).speakerSession = speaker;
  }
  // `hostTime` stamps the frames and becomes the system-audio anchor with the first delivery.
  void deliverSpeakerFrames(std::uint64_t hostTime) {
    ASSERT_TRUE(monitors->last()->deliverSilence(480, hostTime));
    // A fixed-format source hands samples on through a queue; waiting for it makes the frames
    // count before the next pass. For another kind of source the cast gives null and nothing is
    // needed.
    if (auto* fixedFormat = dynamic_cast<FixedFormatMonitorSource*>(speaker->source().get())) fixedFormat->syncSampleQueue();
  }

  std::string id = folderID(1);
  std::int64_t tick = 0;
  int scans = 0;
  std::shared_ptr<platform::audio::FakeMonitorSource> monitors = std::make_shared<platform::audio::FakeMonitorSource>();
  std::shared_ptr<SystemAudioCaptureSession> speaker;
  // Empty means that the microphone has not delivered its anchor yet.
  std::optional<std::uint64_t> micAnchor;
};

TEST_F(RecorderTick, TheBreadcrumbIsRefreshedFromThirtySecondsOnAndOnlyWhileRecording) {
  beginRecording();
  pass();
  EXPECT_EQ(recorder->run().lastBreadcrumbRefresh(), clock.date()) << "the first pass refreshes at once";
  const platform::Date refreshed = clock.date();

  clock.advanceSeconds(29.5);
  pass();
  EXPECT_EQ(recorder->run().lastBreadcrumbRefresh(), refreshed);
  // The limit is inclusive: 29.5 s leaves the date alone, 30.0 s moves it.
  clock.advanceSeconds(0.5);  // exactly 30.0 s
  pass();
  EXPECT_EQ(recorder->run().lastBreadcrumbRefresh(), clock.date());
  // Read back through the store, so this checks what was written and not just the date held in
  // memory.
  const auto breadcrumb = recorder->run().breadcrumbStore->read();
  ASSERT_TRUE(breadcrumb);
  EXPECT_EQ(breadcrumb->updatedAt, clock.date());
  EXPECT_EQ(breadcrumb->recordingID, id);

  recorder->setPhase(RecorderPhase::finalizing);
  const platform::Date before = recorder->run().lastBreadcrumbRefresh();
  // More than two refresh intervals, so a refresh that ignored the phase would show. The elapsed
  // time is then 29.5 + 0.5 + 61 = 91 s.
  clock.advanceSeconds(61);
  pass();
  EXPECT_EQ(recorder->run().lastBreadcrumbRefresh(), before);
  EXPECT_EQ(recorder->elapsed(), 91.0) << "the elapsed time does not look at the phase";
}

TEST_F(RecorderTick, AHeartbeatIsDueAtSixtySecondsAndItsDateMovesOnWithoutAReporter) {
  platform::testing::TemporaryDirectory spoolFolder;
  RecordingLiveAPI api;
  LiveRecordingSpool spool(spoolFolder.path() / LiveRecordingSpool::kFileName);
  LiveRecordingReporter reporter(api, spool, clock);

  for (const bool withReporter : {true, false}) {
    SCOPED_TRACE(withReporter ? "reporter" : "no reporter");
    api.sent.clear();
    recorder->hooks.liveRecordingReporter = withReporter ? &reporter : nullptr;
    // Beginning again in the second round sets the heartbeat date to the current time, so both
    // rounds count their 60 s from a fresh start.
    beginRecording();
    const platform::Date started = clock.date();
    clock.advance(59900ms);
    pass();
    EXPECT_EQ(recorder->run().lastLiveHeartbeatAt(), started);
    clock.advance(100ms);  // exactly 60.0 s
    pass();
    // Moves on in both rounds. With no reporter the heartbeat is used up instead of staying due at
    // every later pass.
    EXPECT_EQ(recorder->run().lastLiveHeartbeatAt(), clock.date());
    ASSERT_EQ(api.sent.size(), withReporter ? 1u : 0u);
    if (withReporter) {
      EXPECT_EQ(api.sent[0].kind, LiveRecordingReport::Kind::heartbeat);
      EXPECT_EQ(api.sent[0].recordingId, id);
    }
  }

  // Without a recording identifier nothing is due and the date stays.
  recorder->hooks.liveRecordingReporter = &reporter;
  recorder->setCurrentID(std::nullopt);
  const platform::Date before = recorder->run().lastLiveHeartbeatAt();
  api.sent.clear();
  // Twice the interval and a reporter is set, so the absent identifier is the only reason that
  // nothing is sent.
  clock.advanceSeconds(120);
  pass();
  EXPECT_EQ(recorder->run().lastLiveHeartbeatAt(), before);
  EXPECT_TRUE(api.sent.empty());
}

TEST_F(RecorderTick, TheEarlySpeakerOffsetIsWrittenOnceWhenBothAnchorsExist) {
  beginRecording();
  startSpeakerSession();
  pass();
  EXPECT_FALSE(testing::speakerState(recorder->speaker()).didPersistEarlySpeakerOffset) << "no system-audio frame yet: tried again later";
  deliverSpeakerFrames(5'250'000'000ull);
  pass();
  EXPECT_FALSE(testing::speakerState(recorder->speaker()).didPersistEarlySpeakerOffset) << "no microphone anchor yet";
  // The offset is the system-audio anchor minus the microphone anchor, in nanoseconds: 5.25e9 -
  // 5.0e9 = 0.25e9, or 0.25 s. It is positive because system audio began later.
  micAnchor = 5'000'000'000ull;
  pass();
  EXPECT_TRUE(testing::speakerState(recorder->speaker()).didPersistEarlySpeakerOffset);
  auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  ASSERT_TRUE(meta->speakerOffsetSeconds);
  EXPECT_NEAR(*meta->speakerOffsetSeconds, 0.25, 1e-9);

  // Written once: a later pass with another offset leaves the file alone.
  micAnchor = 4'000'000'000ull;
  pass();
  meta = readRecordingMeta(id);
  ASSERT_TRUE(meta && meta->speakerOffsetSeconds);
  EXPECT_NEAR(*meta->speakerOffsetSeconds, 0.25, 1e-9);
}

TEST_F(RecorderTick, AnUnreadableMetaFileIsNotRetried) {
  beginRecording();
  startSpeakerSession();
  // Both anchors are present before the first pass, so the unreadable file is the only thing that
  // can stop the write.
  deliverSpeakerFrames(5'250'000'000ull);
  micAnchor = 5'000'000'000ull;
  const auto metaFile = recordingFolderURL(id) / "meta.json";
  {
    // Replaces the valid file from beginRecording(). The block closes the stream, which flushes
    // the text before the pass reads it.
    std::ofstream broken(metaFile, std::ios::trunc);
    broken << "{ not json";
  }
  pass();
  // The flag records that the step was attempted, not that it succeeded.
  EXPECT_TRUE(testing::speakerState(recorder->speaker()).didPersistEarlySpeakerOffset);
  writeMeta(id);  // readable again, but the step is not tried again for this recording
  pass();
  const auto meta = readRecordingMeta(id);
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->speakerOffsetSeconds);
}

TEST_F(RecorderTick, MetersAndTheOffsetHintFallBackToNeutralValuesWithoutSessions) {
  beginRecording();
  // Every value starts away from its neutral one, so a pass that resets it can be told from one
  // that leaves it alone.
  recorder->meters().setLevel(0.4f);
  recorder->meters().setMicLevel(0.4f);
  recorder->meters().setWaveformBins({0.1f, 0.2f});
  recorder->meters().setSpeakerLevel(0.3f);
  recorder->run().aecOffsetHint().setValue(0.7);
  testing::speakerState(recorder->speaker()).degradedSpeakerOffset = 1.5;
  RecordingRun::ActivityReading running;
  running.now = clock.date();
  running.asrRunning = true;
  // Sets the tracker to running first; otherwise the final check would hold even if the pass did
  // nothing.
  recorder->run().observeActivity(running);
  ASSERT_TRUE(recorder->run().activityTracker().asrRunning);
  auto aec = ReferenceAEC::create(platform::media::AudioFormat::floatPlanar(48000, 1), [] { return 0.0; });
  ASSERT_TRUE(aec);
  // An echo canceller without either capture session: the offset hint has a user but no anchors to
  // be computed from, so it drops from 0.7 to 0.0 and the degraded offset of 1.5 is not used.
  recorder->run().adoptCapture(nullptr, nullptr, aec);
  pass();
  aec->refContinuation().finish();
  // No microphone session: its meters keep their values; no speaker session: its level is 0.
  EXPECT_EQ(recorder->meters().level(), 0.4f);
  EXPECT_EQ(recorder->meters().micLevel(), 0.4f);
  EXPECT_EQ(recorder->meters().waveformBins(), (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(recorder->meters().speakerLevel(), 0.0f);
  EXPECT_EQ(recorder->run().aecOffsetHint().value(), 0.0);
  EXPECT_FALSE(recorder->run().activityTracker().asrRunning) << "no transcription service runs";
}

TEST_F(RecorderTick, TheLoopProbesOnItsFirstAndEverySeventyFifthPassAndEndsOnCancellation) {
  beginRecording();
  auto loop = startLoop();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(scans, 1) << "the first pass probes";
  // Connected after the first pass, so only changes made by the later passes are counted.
  testing::SignalCounter elapsedChanges(recorder.get(), &RecorderViewModel::elapsedChanged);
  // 74 more passes, 66 ms apart: no probe; the 76th pass probes again.
  for (int i = 0; i < 74; ++i) clock.advance(66ms);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(scans, 1);
  // Brings the 76th pass, at 75 × 66 ms. The 74 steps before it reach 4.884 s and the 75th pass,
  // which must not probe.
  clock.advance(66ms);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_EQ(scans, 2);
  EXPECT_EQ(recorder->elapsed(), 4.0);  // 75 × 66 ms = 4.95 s
  EXPECT_EQ(elapsedChanges.count(), 4) << "one change per whole second";

  loop.cancel();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_TRUE(loop.isDone());
  // Cancelling must also withdraw the wait for the next pass, or a timer would be left on the
  // clock.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(RecorderTick, TheLoopEndsByItselfWhenTheRecorderIsGone) {
  beginRecording();
  auto loop = startLoop();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  // The loop is waiting between passes here. Moving on by 200 ms, about three intervals, wakes it
  // with the recorder gone, and it has to finish without a cancel.
  recorder.reset();
  clock.advance(200ms);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  EXPECT_TRUE(loop.isDone());
}

}  // namespace
}  // namespace ostrel
