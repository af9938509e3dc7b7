/*
 * Runs a MicCaptureSession and its MicEngineController against a scripted input engine and a
 * manual clock, so start failures and stalls play out without audio hardware. One fixture template
 * serves two queue types: with ManualQueue the engine jobs run on the test thread, while a Strand
 * lets one job block as the test goes on. Work for the main thread collects in a list until a test
 * or the clock's pump runs it, so callbacks are checked after that.
 */
#include "capture/mic_capture_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "capture/tests/mic_engine_test_support.h"
#include "platform/audio/testing/fake_input_engine.h"
#include "platform/concurrency/strand.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using platform::audio::FakeInputEngine;
using platform::media::AudioFormat;
using testing::ManualQueue;
using testing::TimedLogSink;

// A stand-in main thread whose posted work runs when the test drains it.
struct FakeMain {
  std::mutex mutex;
  std::vector<std::function<void()>> jobs;
  void post(std::function<void()> fn) {
    std::lock_guard guard(mutex);
    jobs.push_back(std::move(fn));
  }
  // Repeats until a pass finds the list empty, so work posted by a job still runs in the same
  // call.
  void run() {
    for (;;) {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard guard(mutex);
        // Swapping the list out lets the jobs run without the lock; a job that calls post would
        // otherwise deadlock on this non-recursive mutex.
        now.swap(jobs);
      }
      if (now.empty()) return;
      for (auto& job : now) job();
    }
  }
};

class NoDeviceChanges final : public platform::audio::AudioDeviceMonitor {
 public:
  platform::audio::AudioDeviceSnapshot read() override { return {}; }
  platform::audio::AudioDeviceDescription describe(const platform::audio::AudioDeviceKey& key) override {
    platform::audio::AudioDeviceDescription description;
    description.deviceID = key.id;
    return description;
  }
  // Reports success but drops the callback, so no device change ever reaches the logger.
  bool startListening(std::function<void()>) override { return true; }
  void stopListening() override {}
};

template <typename Queue>
Queue makeQueue() {
  // The branch not taken is discarded at compile time, so each queue type needs only its own
  // constructor. Returning a temporary also avoids a move, which ManualQueue's mutex rules out.
  if constexpr (std::is_same_v<Queue, platform::Strand>) {
    return Queue("com.ostrel.recorder.mic.engine");
  } else {
    return Queue();
  }
}

template <typename Queue>
struct SessionFixture {
  // Declared first because the sink, the script and the controller below are built from the clock
  // and the queue; members are destroyed in reverse order, so these two go last.
  platform::ManualClock clock;
  Queue queue = makeQueue<Queue>();
  FakeMain main;
  std::shared_ptr<TimedLogSink> sink = std::make_shared<TimedLogSink>(clock);
  platform::log::ScopedSink scopedSink{sink};
  platform::testing::TemporaryDirectory folder;
  std::filesystem::path url = folder.path() / "mic.m4a";
  std::shared_ptr<FakeInputEngine::Script> script = std::make_shared<FakeInputEngine::Script>(clock, queue);
  std::shared_ptr<MicEngineController> controller =
      MicEngineController::make(queue, clock, FakeInputEngine::factory(script), [this](double s) { clock.advanceSeconds(s); });
  std::vector<std::pair<double, bool>> pauses;  // (seconds, file still there)
  std::shared_ptr<MicCaptureSession> session;

  SessionFixture() {
    MicCaptureSession::Dependencies deps;
    deps.clock = &clock;
    deps.postToMain = [this](std::function<void()> fn) { main.post(std::move(fn)); };
    deps.deviceLogger = AudioDeviceChangeLogger::make(std::make_shared<NoDeviceChanges>());
    // Notes whether the file exists before time moves on, which lets a test prove that cleanup
    // came before the pause.
    deps.pause = [this](double s) {
      pauses.emplace_back(s, std::filesystem::exists(url));
      clock.advanceSeconds(s);
    };
    session = MicCaptureSession::make(controller, std::move(deps));
  }

  int calls(const std::string& name) const {
    int count = 0;
    // Adds one for an exact match only; a call logged with arguments after its name is not
    // counted.
    for (const auto& call : script->calls()) count += call == name;
    return count;
  }
};

struct ManualSession : ::testing::Test, SessionFixture<ManualQueue> {
  void SetUp() override {
    // The engine queue goes first, so that main-thread work its jobs post is run in the same pump.
    clock.setPump([this] {
      queue.drain();
      main.run();
    });
  }
  void TearDown() override {
    session->stop();
    queue.drain();
    main.run();
    // Lets timers that are still pending fire while the clock and the queue exist.
    clock.advanceSeconds(200);
    if (session->pipeline()) session->pipeline()->awaitCompletion(0.5);
  }
};

TEST_F(ManualSession, AFailedFirstStartIsCleanedUpPausedAndRetried) {
  script->failNext("start", 1);
  // The test writes this file itself, so that the cleanup has something to remove.
  std::ofstream(url) << "left by the first attempt";
  ASSERT_TRUE(session->start(url, nullptr, {}).hasValue());
  EXPECT_TRUE(session->isRunning());
  EXPECT_EQ(calls("start"), 2);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0].first, 0.35);
  EXPECT_FALSE(pauses[0].second);  // the file was removed before the pause
}

TEST_F(ManualSession, TwoFailedStartsGiveTheEngineStartErrorWithItsText) {
  // Two failures use up both the first attempt and its retry, so the error reaches the caller.
  script->failNext("start", 2);
  auto started = session->start(url, nullptr, {});
  ASSERT_FALSE(started.hasValue());
  EXPECT_EQ(started.error().kind, MicCaptureError::Kind::engineStartFailed);
  EXPECT_EQ(started.error().localizedDescription(), "録音エンジンの開始に失敗しました: AudioEngineStart: Connection refused");
  EXPECT_FALSE(session->isRunning());
}

TEST_F(ManualSession, AnInputWithoutChannelsIsAnInvalidInputFormat) {
  script->setInputFormats({AudioFormat{48000, 0}});
  auto started = session->start(url, nullptr, {});
  ASSERT_FALSE(started.hasValue());
  EXPECT_EQ(started.error().localizedDescription(),
            "録音デバイスの音声フォーマットを取得できませんでした。マイクの接続と許可をご確認ください。");
}

TEST(MicCaptureSessionClock, ExtrapolatesFromTheAnchorAndNeverGoesBelowTheFloor) {
  const MicCaptureSession::ClockAnchor anchor{10.0, 500.0};
  struct Case {
    double pipeline;
    double uptime;
    double expected;
  };
  // The anchor puts audio second 10 at uptime 500. At 505 that extrapolates to 15, which beats a
  // pipeline at 9 but loses to one at 16; at 499 it would give 9, so the anchor's 10 holds.
  for (const Case c : {Case{9.0, 505.0, 15.0}, Case{16.0, 505.0, 16.0}, Case{9.0, 499.0, 10.0}}) {
    EXPECT_EQ(MicCaptureSession::audioClock(c.pipeline, anchor, 0, c.uptime), c.expected) << c.pipeline;
  }
  // With no anchor, the floor of 7.5 wins over the pipeline's 3.
  EXPECT_EQ(MicCaptureSession::audioClock(3.0, std::nullopt, 7.5, 0), 7.5);
}

TEST_F(ManualSession, AResumeBehindTheExtrapolatedClockLeavesItWhereItWas) {
  ASSERT_TRUE(session->start(url, nullptr, {}).hasValue());
  std::vector<MicEngineEvent> seen;
  session->onMicEvent = [&](const MicEngineEvent& e) { seen.push_back(e); };
  MicCaptureFailureContext failure;
  failure.reason = MicCaptureFailureContext::Reason::supplyStalled;
  failure.stallOnsetSeconds = 10.0;
  failure.stallOnsetUptime = clock.uptimeSeconds();
  // Events go straight into the session, so the test picks the stall's figures: second 10 now,
  // hence 15 after five seconds.
  session->receiveEvent({MicEngineEvent::Suspended{failure, clock.uptimeSeconds()}});
  EXPECT_TRUE(session->isMicSuspended());
  clock.advanceSeconds(5.0);
  EXPECT_NEAR(session->currentAudioSeconds(), 15.0, 1e-9);
  MicResumeInfo behind;
  // Well behind the 15 already reported; taking it over would make the clock jump back.
  behind.resumedAudioSeconds = 3.0;
  session->receiveEvent({MicEngineEvent::Resumed{behind}});
  EXPECT_FALSE(session->isMicSuspended());
  EXPECT_NEAR(session->currentAudioSeconds(), 15.0, 1e-9);
  main.run();
  EXPECT_EQ(seen.size(), 2u);
}

struct StrandSession : ::testing::Test, SessionFixture<platform::Strand> {
  StrandSession() : SessionFixture<platform::Strand>() {}
  void TearDown() override {
    // Must come before sync(), which would otherwise wait forever behind the blocked job.
    script->release();
    session->stop();
    queue.sync();
    main.run();
  }
};

TEST_F(StrandSession, AStuckEngineQueueDegradesTheSessionAndLaterFailuresAreIgnored) {
  // The activation's diagnostics read of the hardware side never returns (the start path
  // itself does not read it).
  script->blockNext("hardwareInputFormat");
  ASSERT_TRUE(session->start(url, nullptr, {}).hasValue());
  // Real time, since the strand runs on its own thread; the limit turns a hang into a failed
  // assertion.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!script->isBlocked() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(script->isBlocked());
  int degraded = 0;
  session->onMicDegraded = [&] { ++degraded; };
  int unavailable = 0;
  session->onCaptureUnavailable = [&](const MicCaptureFailureContext&) { ++unavailable; };
  // Moves one second at a time and runs main after each, so the degradation is reported while time
  // passes; the count of 1 below shows that it is not repeated.
  for (int i = 0; i < 10; ++i) {
    clock.advanceSeconds(1.0);
    main.run();
  }
  EXPECT_TRUE(session->isMicDegraded());
  EXPECT_EQ(degraded, 1);
  const auto stuck = sink->withPrefix("mic engine queue stuck for ");
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_NE(stuck[0].message.find("s op=activate stage=diag.readInput; mic degraded"), std::string::npos) << stuck[0].message;
  // The blocked queue cannot run the teardown, so the controller stays in the table.
  EXPECT_EQ(MicEngineController::pendingMicEngineTeardowns().count(controller.get()), 1u);

  MicCaptureFailureContext late;
  late.reason = MicCaptureFailureContext::Reason::supplyStalled;
  // A terminal failure arriving after the degradation must leave only a log line, without calling
  // the handler.
  session->receiveTerminal(late);
  main.run();
  EXPECT_EQ(unavailable, 0);
  EXPECT_TRUE(sink->contains("capture unavailable ignored (mic supply stalled): not running"));
}

}  // namespace
}  // namespace ostrel
