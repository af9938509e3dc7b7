// The device tests against the test sound server: vmic hears what is played into vmicfeed,
// and the default sink vspk is mono at 48 kHz.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "diagnostics/core/device_test_signals.h"
#include "diagnostics/device_test_controller.h"
#include "platform/media/audio_format.h"
#include "platform/qt/qt_clock.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Blocks until the server has played the samples out: the write returns once the data is handed
// over, and the drain waits for the rest. A failed connection ends only this helper, not the
// calling test, since ASSERT returns from the function it stands in.
void playInto(const std::string& sink, const std::vector<float>& samples) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  int error = 0;
  pa_simple* out = pa_simple_new(nullptr, "device-test", PA_STREAM_PLAYBACK, sink.c_str(), "feed", &spec, nullptr,
                                 nullptr, &error);
  ASSERT_NE(out, nullptr) << pa_strerror(error);
  pa_simple_write(out, samples.data(), samples.size() * sizeof(float), &error);
  pa_simple_drain(out, &error);
  pa_simple_free(out);
}

// Records a source on a thread of its own until stopped.
class Recorder {
 public:
  // A failed connection leaves stream_ null and marks the test failed; the thread's loop then ends
  // at once and samples() stays empty.
  explicit Recorder(const char* source) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    // Asks for fragments of 480 mono float frames, 1920 bytes or 10 ms at 48 kHz, the same size as
    // the block the thread reads.
    attributes.fragsize = 480 * 4;
    int error = 0;
    stream_ = pa_simple_new(nullptr, "device-test", PA_STREAM_RECORD, source, "listen", &spec, nullptr, &attributes,
                            &error);
    EXPECT_NE(stream_, nullptr) << pa_strerror(error);
    // Started last, when stream_ is already set, because the thread reads it without a lock. The
    // blocking read stays outside the mutex, so samples() waits for an append at most.
    thread_ = std::thread([this] {
      std::vector<float> block(480);
      while (!stop_ && stream_ != nullptr) {
        int error = 0;
        if (pa_simple_read(stream_, block.data(), block.size() * 4, &error) < 0) break;
        std::lock_guard guard(mutex_);
        samples_.insert(samples_.end(), block.begin(), block.end());
      }
    });
  }
  // The order matters: the flag ends the loop after the read in progress, and the stream may be
  // freed only once the thread that reads from it has been joined.
  ~Recorder() {
    stop_ = true;
    thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
  }
  // Hands out a copy, so the caller can work on it while recording goes on.
  std::vector<float> samples() {
    std::lock_guard guard(mutex_);
    return samples_;
  }

 private:
  pa_simple* stream_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<float> samples_;
  std::thread thread_;
};

// Lists entries of the system's temporary folder whose names start with the controller's prefix;
// rfind with position 0 matches only at the start.
std::vector<std::filesystem::path> captureLeftovers() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (entry.path().filename().string().rfind(DeviceTestController::kTemporaryPrefix, 0) == 0) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class DeviceTestPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("pactl set-default-sink vspk"), 0);
    ASSERT_EQ(std::system("pactl set-default-source vmic"), 0);
  }
  // Declared before the controller because the controller's dependencies are built from it;
  // members are destroyed in reverse, so the clock outlives the controller.
  platform::QtClock clock;
  DeviceTestController controller{DeviceTestController::systemDependencies(clock, nullptr)};
};

TEST_F(DeviceTestPulseTest, TheMicrophoneLevelIsTheRootMeanSquareOfWhatTheMicrophoneHears) {
  controller.toggleMicTest();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return controller.micTestActive(); }));
  std::vector<float> tone(48000 * 2);
  // Two seconds of a 440 Hz sine with amplitude 0.5, whose root mean square is 0.5 / √2 ≈ 0.3536,
  // the level awaited below.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 48000));
  // playInto blocks for the length of the tone, so it runs on its own thread while this one
  // watches the level.
  std::thread feeder([&] { playInto("vmicfeed", tone); });
  // The result is kept rather than asserted here: leaving the test before the join would destroy a
  // running std::thread and terminate the process.
  const bool heard = platform::testing::waitUntil(
      [&] { return std::fabs(controller.micLevel() - 0.3536f) < 0.01f; }, 5s);
  feeder.join();
  EXPECT_TRUE(heard) << "level " << controller.micLevel();
  controller.stopAllTests();
  EXPECT_FALSE(controller.micTestActive());
  EXPECT_EQ(controller.micLevel(), 0.0f);
}

TEST_F(DeviceTestPulseTest, TheChimeReachesTheOutputWholeAndTheMonitorCaptureStarts) {
  Recorder monitor("vspk.monitor");
  // Gives the recording stream time to run before the chime begins, so that its start is not lost.
  std::this_thread::sleep_for(200ms);
  controller.startSystemAudioTest();
  EXPECT_TRUE(controller.speakerTestActive());
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !controller.speakerTestActive(); }, 15s));
  EXPECT_EQ(controller.systemAudioTestResult(), DeviceTestController::SystemAudioTestResult::ok);
  EXPECT_TRUE(captureLeftovers().empty()) << "the check's capture is removed";
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !controller.hasToneEngine(); }, 5s));
  // Lets the tail of the chime travel through the monitor into the recorder, whose thread keeps
  // reading during the sleep.
  std::this_thread::sleep_for(300ms);

  // The chime as the monitor heard it, lined up at its first audible frame.
  const auto chime = makeTestToneBuffer(platform::media::AudioFormat::floatPlanar(48000, 1));
  ASSERT_TRUE(chime);
  const std::vector<float> heard = monitor.samples();
  // Index of the first sample louder than 0.001, or nothing for silence, which the assertion below
  // catches before either index is used.
  const auto onset = [](const float* samples, std::size_t count) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < count; ++i) {
      if (std::fabs(samples[i]) > 1e-3f) return i;
    }
    return std::nullopt;
  };
  const auto inChime = onset(chime->channel(0), chime->frameLength());
  const auto inHeard = onset(heard.data(), heard.size());
  ASSERT_TRUE(inChime && inHeard);
  // If the chime turns audible at frame 10 and the recording at frame 9610, the shift is 9600, and
  // heard[9600 + j] is compared with chime frame j.
  const std::size_t shift = *inHeard - *inChime;
  // Keeps the loop below inside the recording, and fails if the chime was cut short.
  ASSERT_GE(heard.size(), shift + chime->frameLength());
  double worst = 0;
  for (std::uint32_t j = 0; j < chime->frameLength(); ++j) {
    worst = std::max(worst, double(std::fabs(heard[shift + j] - chime->channel(0)[j])));
  }
  EXPECT_LT(worst, 1e-3) << "the sink carries the chime sample by sample";
}

}  // namespace
}  // namespace ostrel
