// The microphone capture session against the sound server of the test fixture.
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <variant>
#include <cmath>
#include <thread>

#include "capture/mic_capture_session.h"
#include "platform/audio/input_engine.h"
#include "platform/clock/system_clock.h"
#include "platform/concurrency/strand.h"
#include "platform/media/audio_file_reader.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

// Values a 16-bit sink carries unchanged, so the recording can be compared exactly.
std::vector<float> tone(std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double value = 0.4 * std::sin(2 * M_PI * 440 * double(i) / 48000) * (1 + 0.2 * std::sin(double(i) * 0.001));
    samples[i] = float(std::lround(value * 32768.0)) / 32768.0f;
  }
  return samples;
}

// The engine queue lives for the process, as the recorder's does: timers of a stopped
// controller may still post to it after a test ends.
platform::Strand& engineQueue() {
  static auto* queue = new platform::Strand("com.ostrel.recorder.mic.engine");
  return *queue;
}

platform::Strand& mainQueue() {
  static auto* queue = new platform::Strand("main");
  return *queue;
}

void play(const std::vector<float>& samples) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  int error = 0;
  pa_simple* out = pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, "vmicfeed", "tone", &spec, nullptr, nullptr, &error);
  ASSERT_NE(out, nullptr) << error;
  pa_simple_write(out, samples.data(), samples.size() * sizeof(float), &error);
  pa_simple_drain(out, &error);
  pa_simple_free(out);
}

TEST(MicCapturePulse, ACleanRecordingOfAToneHoldsThePlayedSamplesWithNothingDropped) {
  platform::testing::TemporaryDirectory folder;
  const auto url = folder.path() / "mic.m4a";
  platform::Strand& queue = engineQueue();
  platform::Strand& main = mainQueue();
  auto& clock = platform::SystemClock::shared();
  auto controller = MicEngineController::make(queue, clock, [&queue] { return platform::audio::makePulseInputEngine(queue); });
  MicCaptureSession::Dependencies deps;
  deps.clock = &clock;
  deps.postToMain = [&main](std::function<void()> fn) { main.post(std::move(fn)); };
  auto session = MicCaptureSession::make(controller, std::move(deps));
  std::shared_ptr<MicCaptureSession> started;
  main.post([&] {
    auto result = session->start(url, nullptr, {});
    if (result) started = session;
  });
  main.sync();
  ASSERT_NE(started, nullptr);

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto played = tone(48000 * 3);
  play(played);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  main.post([&] { session->stop(); });
  main.sync();
  ASSERT_TRUE(session->pipeline()->awaitCompletion(5));
  PipelineFinishResult finish;
  main.post([&] { finish = session->finishPipeline(true); });
  main.sync();
  queue.sync();
  EXPECT_FALSE(finish.timedOut);
  EXPECT_EQ(finish.droppedFrames, 0u);
  EXPECT_FALSE(finish.writerError.has_value());
  EXPECT_GT(finish.durationSeconds, 3.5);

  auto reader = platform::media::AudioFileReader::open(url);
  ASSERT_TRUE(reader.hasValue());
  auto buffer = platform::media::PcmBuffer::make((*reader)->processingFormat(), std::uint32_t((*reader)->length()));
  ASSERT_TRUE((*reader)->read(*buffer, buffer->frameCapacity()).hasValue());
  const float* recorded = buffer->channel(0);
  const std::int64_t length = buffer->frameLength();
  // Align on the first sound, then compare every played sample.
  std::int64_t start = 0;
  while (start < length && recorded[start] == 0.0f) ++start;
  std::int64_t first = 0;
  while (played[first] == 0.0f) ++first;
  const std::int64_t offset = start - first;
  ASSERT_GE(offset, 0);
  ASSERT_LE(offset + std::int64_t(played.size()), length);
  double worst = 0;
  for (std::size_t i = 0; i < played.size(); ++i) {
    worst = std::max(worst, double(std::fabs(recorded[offset + std::int64_t(i)] - played[i])));
  }
  EXPECT_LE(worst, 1.0 / 8388608.0);
}

TEST(MicCapturePulse, RemovingTheMicrophoneMidRecordingNeverStopsItAndTheTrackKeepsTheWallClock) {
  platform::testing::TemporaryDirectory folder;
  const auto url = folder.path() / "mic.m4a";
  platform::Strand& queue = engineQueue();
  platform::Strand& main = mainQueue();
  auto& clock = platform::SystemClock::shared();
  auto controller = MicEngineController::make(queue, clock, [&queue] { return platform::audio::makePulseInputEngine(queue); });
  MicCaptureSession::Dependencies deps;
  deps.clock = &clock;
  deps.postToMain = [&main](std::function<void()> fn) { main.post(std::move(fn)); };
  auto session = MicCaptureSession::make(controller, std::move(deps));
  std::atomic<int> unavailable{0};
  std::atomic<int> suspensions{0};
  std::atomic<int> resumes{0};
  bool ok = false;
  main.post([&] {
    ok = session->start(url, nullptr, {}).hasValue();
    session->onCaptureUnavailable = [&](const MicCaptureFailureContext&) { ++unavailable; };
    session->onMicEvent = [&](const MicEngineEvent& event) {
      if (std::holds_alternative<MicEngineEvent::Suspended>(event.value)) ++suspensions;
      if (std::holds_alternative<MicEngineEvent::Resumed>(event.value)) ++resumes;
    };
  });
  main.sync();
  ASSERT_TRUE(ok);
  const double startedAt = clock.uptimeSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_EQ(std::system("pactl unload-module $(pactl list short modules | awk '/source_name=vmic /{print $1}')"), 0);
  std::this_thread::sleep_for(std::chrono::seconds(7));
  ASSERT_EQ(std::system("pactl load-module module-remap-source source_name=vmic master=vmicfeed.monitor > /dev/null"), 0);
  ASSERT_EQ(std::system("pactl set-default-source vmic"), 0);
  std::this_thread::sleep_for(std::chrono::seconds(8));
  bool running = false;
  main.post([&] {
    running = session->isRunning();
    session->stop();
  });
  main.sync();
  const double stoppedAt = clock.uptimeSeconds();
  EXPECT_TRUE(running);
  EXPECT_EQ(unavailable, 0);
  ASSERT_TRUE(session->pipeline()->awaitCompletion(5));
  PipelineFinishResult finish;
  main.post([&] { finish = session->finishPipeline(true); });
  main.sync();
  queue.sync();
  // Every suspension ended in a resume or in the stop's tail fill.
  EXPECT_LE(suspensions - resumes, 1);
  // The stream ends with its source (the server would move it onto a monitor otherwise):
  // the microphone is suspended and its track filled with silence until vmic is back. What
  // the stop loses (the server's buffered latency) is not filled, so the track may be a
  // little short of the wall clock.
  const double firstFrame = double(*session->hostTimeAnchor()->firstHostTime()) / 1e9;
  EXPECT_NEAR(finish.durationSeconds, stoppedAt - firstFrame, 0.5) << "started " << startedAt;
  // Never longer than the wall clock, give or take the main thread's turn that takes the stop's
  // time on a loaded machine.
  EXPECT_LE(finish.durationSeconds, stoppedAt - firstFrame + 0.25);
}

}  // namespace
}  // namespace ostrel
