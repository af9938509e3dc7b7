#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/finishing/recorder_speaker_labels.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_road_test_support.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "transcription/transcript_file.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A diarization that takes every thread of its budget and holds them until released.
class EndlessDiarizer final : public DiarizerBackend {
 public:
  explicit EndlessDiarizer(std::shared_ptr<platform::ThreadBudget> budget) : budget_(std::move(budget)) {}

  platform::Result<std::vector<vantrel::TimedSpeakerSegment>, vantrel::DiarizationFailure> diarize(
      const std::filesystem::path&) override {
    ++running;
    {
      const platform::BudgetThreads all(budget_.get(), budget_->cores(), cancelled_.token());
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return open_; });
    }
    --running;
    return platform::fail(vantrel::DiarizationFailure(vantrel::ForeignError{"test", "released"}));
  }

  void release() {
    cancelled_.cancel();
    std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }

  std::atomic<int> running{0};

 private:
  std::shared_ptr<platform::ThreadBudget> budget_;
  platform::CancellationSource cancelled_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

// A system-audio source that starts at once.
class ReadySystemAudio final : public SystemAudioCapture {
 public:
  platform::Result<platform::media::AudioFormat, SystemAudioError> prepare() override {
    return platform::media::AudioFormat::floatPlanar(48000, 2);
  }
  platform::Result<void, SystemAudioError> startProducing(std::shared_ptr<AudioRingBuffer>,
                                                          std::shared_ptr<WakeupSemaphore>) override {
    return {};
  }
  void stop() override {}
  std::optional<std::uint64_t> firstHostTime() const override { return std::nullopt; }
};

// Speaker labels run for tens of minutes after each meeting. With every heavy thread taken by
// diarizations that never end, and their budget spent, the capture steps of the next
// recordings still run at once.
class RecorderCaptureSteps : public testing::RecorderRoadTest {
 protected:
  void SetUp() override {
    RecorderRoadTest::SetUp();
    recorder->speaker().makeSystemAudioSession = [this] {
      auto session = std::make_shared<SystemAudioCaptureSession>(clock, nullptr, nullptr);
      session->makeSource = [](SystemAudioBackend) { return std::make_shared<ReadySystemAudio>(); };
      session->screenRecordingGranted = [] { return false; };
      return session;
    };
    labels = std::make_unique<RecorderSpeakerLabels>(RecorderSpeakerLabels::Dependencies{
        .index = store->index(),
        .edits = store->edits(),
        .busy = recorder->busy(),
        .summaryTexts = recorder->summaryTexts(),
        .clock = clock,
        .diarizationReady = [] { return true; },
        .diarizationBackend = [this] { return diarizer; },
    });
  }

  void TearDown() override {
    diarizer->release();
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      return std::all_of(diarizations.begin(), diarizations.end(), [](const auto& task) { return task.isReady(); });
    }));
    diarizations.clear();
    labels.reset();
    RecorderRoadTest::TearDown();
  }

  // Starts as many diarizations as the long jobs have threads, each over a stored recording of
  // its own, and waits until every one of them holds its thread.
  void fillTheHeavyJobs() {
    const int threads = int(platform::ThreadPool::heavy().threadCount());
    for (int i = 0; i < threads; ++i) {
      const std::string id = folderID(40 + i);
      std::filesystem::create_directories(recordingFolderURL(id));
      std::ofstream(recordingFileURL(id, recording_files::kSpeaker)) << "not read";
      Transcript transcript;
      transcript.segments.push_back(TranscriptSegment{});
      ASSERT_TRUE(writeTranscriptFile(transcript, id));
      diarizations.push_back(labels->runDiarization(id, DiarizationAudioSource::speaker, 0));
    }
    ASSERT_TRUE(platform::testing::waitUntil([&] { return diarizer->running == threads; }, 10s));
  }

  // The start with the system audio right away, to its end; no audio time passes meanwhile.
  void start() {
    auto starting = recorder->start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !recorder->isStarting(); }, 5s));
    ASSERT_EQ(recorder->phase(), RecorderPhase::recording);
  }

  std::shared_ptr<platform::FixedThreadBudget> budget = std::make_shared<platform::FixedThreadBudget>(2);
  std::shared_ptr<EndlessDiarizer> diarizer = std::make_shared<EndlessDiarizer>(budget);
  std::unique_ptr<RecorderSpeakerLabels> labels;
  std::vector<QCoro::Task<SpeakerLabelApplyResult>> diarizations;
};

TEST_F(RecorderCaptureSteps, TheStartTheRestartAndTheStopDrainWaitBehindNoDiarization) {
  fillTheHeavyJobs();
  for (int recording = 0; recording < 2; ++recording) {
    start();
    const std::string id = *recorder->currentID();
    // The system-audio track begins where the microphone's does.
    ASSERT_TRUE(recorder->speaker().session()) << recording;
    EXPECT_EQ(recorder->speaker().captureStatus().startedAtSeconds, 0.0) << recording;
    record(1);

    // The output device changed: its stream ended, and the source is prepared again at once.
    auto bouncing = recorder->speaker().handleTapStreamStopped(id);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return bouncing.isReady(); }, 5s)) << recording;
    EXPECT_TRUE(recorder->speaker().hasSpeaker()) << recording;
    EXPECT_EQ(recorder->speaker().captureStatus().faultRecoveries, 1) << recording;
    EXPECT_EQ(recorder->speaker().captureStatus().loss, std::nullopt) << recording;

    // Both drains end at once; the stop waits at most its five seconds for them.
    auto stopping = recorder->stop(StopReason::manual, std::nullopt);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return stopping.isReady(); }, 5s)) << recording;
    EXPECT_EQ(recorder->phase(), RecorderPhase::idle) << recording;
    EXPECT_TRUE(store->index().recording(id)) << recording;
    EXPECT_TRUE(recorder->run().leakedSessions().empty()) << recording;
  }
  EXPECT_EQ(diarizer->running, int(platform::ThreadPool::heavy().threadCount()));
}

}  // namespace
}  // namespace ostrel
