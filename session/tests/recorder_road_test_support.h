#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/alac_file_writer.h"
#include "capture/mic_capture_session.h"
#include "capture/mic_engine_controller.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "platform/audio/testing/fake_input_engine.h"
#include "platform/concurrency/strand.h"
#include "platform/json/json_reading.h"
#include "platform/permissions/testing/fake_capture_authorization.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"
#include "session/tests/unavailable_system_audio.h"

namespace ostrel::testing {

using platform::audio::FakeInputEngine;
using platform::permissions::CaptureAuthorizationStatus;
using platform::permissions::FakeCaptureAuthorization;

// Holds the drain thread in its first buffer until released.
class BlockingObserver final : public AudioObserver {
 public:
  void consume(const platform::media::PcmBuffer&, std::int64_t) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return open_; });
  }
  bool acceptsSilence() const override { return true; }
  bool bypassesMuteGate() const override { return false; }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

// Engine queues live for the process: a stopped controller's timers may still post to them.
inline platform::Strand& engineQueue() {
  static auto* queue = new platform::Strand("com.ostrel.recorder.mic.engine");
  return *queue;
}

// The recorder over a scripted microphone on the manual clock: advancing the clock makes
// the tap deliver, and the real drain thread and writer record into the recording folder.
class RecorderRoadTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    clock.setPump([] { QCoreApplication::sendPostedEvents(); });
    configure();
  }

  void TearDown() override {
    if (blocking) blocking->release();
    if (recorder && recorder->phase() == RecorderPhase::recording) stopAndWait(StopReason::debug);
    ALACFileWriter::injectAppendFaultForTesting(std::nullopt);
    engineQueue().sync();
    RecorderTest::TearDown();
  }

  void configure() {
    recorder->run().captureAuthorization = authorization;
    recorder->run().micEngineTeardownPending = [this] { return teardownPending && teardownPending(); };
    recorder->run().recordingsAvailableBytes = [this] { return freeBytes; };
    recorder->speaker().browserMicActive = [] { return false; };
    recorder->run().makeMicCaptureSession = [this] {
      auto controller = MicEngineController::make(engineQueue(), clock, FakeInputEngine::factory(script),
                                                  [this](double s) { clock.advanceSeconds(s); });
      MicCaptureSession::Dependencies dependencies;
      dependencies.clock = &clock;
      dependencies.postToMain = [](std::function<void()> fn) { platform::MainExecutor::post(std::move(fn)); };
      dependencies.pause = [this](double s) { clock.advanceSeconds(s); };
      return MicCaptureSession::make(controller, std::move(dependencies));
    };
    recorder->speaker().makeSystemAudioSession = [this] {
      auto session = std::make_shared<SystemAudioCaptureSession>(clock, nullptr, nullptr);
      session->makeSource = [](SystemAudioBackend) { return std::make_shared<UnavailableSystemAudio>(); };
      session->screenRecordingGranted = [] { return true; };
      return session;
    };
    recorder->run().extraMicObservers = [this](const platform::media::AudioFormat&) {
      std::vector<std::shared_ptr<AudioObserver>> extra;
      if (blocking) extra.push_back(blocking);
      return extra;
    };
  }

  // Runs the start to its end, advancing the clock in quarter seconds while it waits.
  void startAndWait(StartOrigin origin = StartOrigin::user, std::optional<CalendarEvent> event = std::nullopt) {
    auto task = recorder->start(std::move(event), SystemAudioStartMode::immediate, origin, false, true);
    for (int i = 0; i < 400 && recorder->isStarting(); ++i) {
      clock.advanceSeconds(0.25);
      platform::testing::runUntilIdle(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(recorder->isStarting());
  }

  // Lets `seconds` of microphone audio through, a tap buffer at a time, at most ten times
  // faster than real time so that the writer keeps up and nothing is dropped.
  void record(double seconds) {
    for (double done = 0; done < seconds; done += 0.05) {
      clock.advanceSeconds(0.05);
      QCoreApplication::sendPostedEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    engineQueue().sync();
  }

  void stopAndWait(StopReason reason) {
    QCoro::waitFor(recorder->stop(reason, std::nullopt));
    recorder->telemetry().spoolStore->strand().sync();
  }

  // Turns the clock until a stop the recorder made by itself has run to its end.
  void waitForTheStop() {
    for (int i = 0; i < 400 && recorder->phase() != RecorderPhase::idle; ++i) {
      clock.advanceSeconds(0.25);
      platform::testing::runUntilIdle(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(recorder->phase(), RecorderPhase::idle);
    recorder->telemetry().spoolStore->strand().sync();
  }

  std::vector<platform::json::Json> stopOutcomes() const {
    std::vector<platform::json::Json> found;
    for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
      auto parsed = platform::json::parseDocument(line);
      if (parsed && parsed.value().value("type", std::string()) == "stop-outcome") found.push_back(parsed.value());
    }
    return found;
  }

  std::shared_ptr<FakeCaptureAuthorization> authorization = std::make_shared<FakeCaptureAuthorization>();
  std::shared_ptr<FakeInputEngine::Script> script = std::make_shared<FakeInputEngine::Script>(clock, engineQueue());
  std::function<bool()> teardownPending;
  std::optional<std::int64_t> freeBytes;
  std::shared_ptr<BlockingObserver> blocking;
};

}  // namespace ostrel::testing
