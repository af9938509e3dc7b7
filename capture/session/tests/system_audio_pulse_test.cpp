// The session against the test sound server: the null sinks vspk and vspk2, and vmic, which
// records what is played into vmicfeed.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/session/system_audio_capture_session.h"
#include "capture/tests/capture_test_support.h"
#include "platform/qt/qt_clock.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Counts on CLOCK_MONOTONIC. The session gets the microphone's anchor from these values, and the
// second test subtracts the session's first host time from one, so the session's stamps have to be
// on the same clock.
std::uint64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000000000ull + std::uint64_t(now.tv_nsec);
}

// Returns what the command prints, with trailing newlines and spaces cut so that a module index
// can be pasted into the next command. The exit status is dropped: a failed popen or a command
// that prints nothing gives an empty string, which the caller has to check.
std::string shell(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) text += chunk;
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Plays mono float samples into a sink, blocking until the server took them.
void play(const std::string& sink, const std::vector<float>& samples) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  int error = 0;
  pa_simple* simple =
      pa_simple_new(nullptr, "session-test", PA_STREAM_PLAYBACK, sink.c_str(), "play", &spec, nullptr, nullptr, &error);
  ASSERT_NE(simple, nullptr) << pa_strerror(error);
  // The length is in bytes: 24000 mono samples are 96000. The drain then waits until they have
  // been played, since freeing the stream first could cut the end off.
  pa_simple_write(simple, samples.data(), samples.size() * sizeof(float), &error);
  pa_simple_drain(simple, &error);
  pa_simple_free(simple);
}

std::vector<float> tone(double seconds, double frequency, float level) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = level * float(std::sin(2 * M_PI * frequency * double(i) / 48000));
  }
  return samples;
}

std::optional<std::size_t> firstAbove(const std::vector<float>& samples, float threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) return i;
  }
  return std::nullopt;
}

// The microphone's part: records a remapped source and gives the host time of its first
// frame, each block stamped as the capture layer stamps (now less the latency the server
// reports) and moved back by the frames before it. The blocking client reads its first block
// before the server's timing has settled, and under load that one stamp is off by up to
// 10 ms, so the anchor is the median of the first second's stamps.
class MicStandIn {
 public:
  MicStandIn() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = 480 * 4;
    int error = 0;
    simple_ = pa_simple_new(nullptr, "session-test", PA_STREAM_RECORD, "vmicspk", "mic", &spec, nullptr, &attributes,
                            &error);
    // An ASSERT cannot be used in a constructor. With a null stream the loop below ends at once,
    // no stamp is made, and the test stops where it waits for the anchor.
    EXPECT_NE(simple_, nullptr) << pa_strerror(error);
    thread_ = std::thread([this] {
      std::vector<float> block(480);
      while (!stop_ && simple_ != nullptr) {
        int error = 0;
        if (pa_simple_read(simple_, block.data(), block.size() * 4, &error) < 0) break;
        const pa_usec_t latency = pa_simple_get_latency(simple_, &error);
        const std::uint64_t now = monotonicNanos();
        std::lock_guard guard(mutex_);
        if (stamps_.size() < 100) {
          // samples_ does not hold this block yet, so its size is the number of frames before it;
          // the insert has to stay after the stamp. With 4800 frames held, 100 ms are taken off,
          // so every stamp estimates the same moment.
          stamps_.push_back(now - latency * 1000 - std::uint64_t(samples_.size()) * 1000000000ull / 48000);
        }
        samples_.insert(samples_.end(), block.begin(), block.end());
      }
    });
  }
  ~MicStandIn() {
    // The loop sees the flag once its current read returns. The stream is freed after the join
    // because the thread uses it until then.
    stop_ = true;
    thread_.join();
    if (simple_ != nullptr) pa_simple_free(simple_);
  }
  // Nullopt until the first block is in. The median can shift a little while stamps are still
  // being added and holds still once there are 100, when it is the one at index 50 in sorted
  // order.
  std::optional<std::uint64_t> anchor() {
    std::lock_guard guard(mutex_);
    if (stamps_.empty()) return std::nullopt;
    std::vector<std::uint64_t> sorted = stamps_;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
  }
  std::vector<float> samples() {
    std::lock_guard guard(mutex_);
    return samples_;
  }

 private:
  pa_simple* simple_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::uint64_t> stamps_;
  std::vector<float> samples_;
  std::thread thread_;
};

class SystemAudioPulseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(std::system("pactl set-default-sink vspk"), 0); }
  // Runs after a failed assertion in the test body too, so the default sink is put back and the
  // loaded module removed. The body's locals, such as the stream recording from that module's
  // source, are gone by then.
  void TearDown() override {
    std::system("pactl set-default-sink vspk");
    if (!combineModule.empty()) std::system(("pactl unload-module " + combineModule).c_str());
  }
  platform::testing::TemporaryDirectory folder;
  platform::QtClock clock;
  std::filesystem::path output = folder.path() / "speaker.m4a";
  std::string combineModule;
};

TEST_F(SystemAudioPulseTest, AClickHeardByBothTracksLinesUpThroughTheOffset) {
  // A microphone that hears the speaker sink itself, the way vmic hears vmicfeed: the click
  // reaches both tracks at one moment. (A combine sink over two null sinks would add up to a
  // block of 10 ms of its own skew between them.)
  combineModule = shell("pactl load-module module-remap-source source_name=vmicspk master=vspk.monitor");
  ASSERT_FALSE(combineModule.empty());
  MicStandIn mic;
  ASSERT_TRUE(platform::testing::waitUntil([&] { return mic.anchor().has_value(); }));
  // Lets some 30 more stamps in for the median and holds the session back, which the later check
  // for an offset over 0.3 s relies on.
  std::this_thread::sleep_for(300ms);

  SystemAudioCaptureSession session(clock, platform::audio::MonitorSource::system(), nullptr);
  session.screenRecordingGranted = [] { return true; };
  auto started = platform::testing::awaitTask(
      session.startWithBackendFallback(output, nullptr, nullptr, [&] { return mic.anchor(); }));
  ASSERT_TRUE(started.hasValue()) << started.error().localizedDescription();
  EXPECT_EQ(session.activeBackend(), SystemAudioBackend::fixedFormat);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return session.source()->firstHostTime().has_value(); }));
  std::this_thread::sleep_for(400ms);

  // Half a second, of which the first 48 frames, 1 ms, are at 0.9 and the rest is silence. The 0.3
  // threshold below finds the leading edge in both tracks.
  std::vector<float> click(48000 / 2, 0.0f);
  for (std::size_t i = 0; i < 48; ++i) click[i] = 0.9f;
  play("vspk", click);
  std::this_thread::sleep_for(300ms);

  const double offset = session.offsetFromMicSeconds();
  session.requestStop();
  ASSERT_TRUE(session.pipeline()->awaitCompletion(5));
  const auto finished = session.finishPipeline(true);
  EXPECT_FALSE(finished.error);
  const auto track = testing::readTrack(output);
  ASSERT_EQ(track.size(), 1u) << "speaker.m4a is mono";
  const auto atSpeaker = firstAbove(track[0], 0.3f);
  const auto atMic = firstAbove(mic.samples(), 0.3f);
  ASSERT_TRUE(atSpeaker && atMic);
  const double speakerSeconds = double(*atSpeaker) / 48000;
  const double micSeconds = double(*atMic) / 48000;
  EXPECT_GT(offset, 0.3) << "system audio started after the microphone";
  // The offset runs from the microphone's first frame to the system track's. If it is 0.4 s, a
  // click 1.0 s into the microphone track has to be 0.6 s into the other. The 10 ms allowed are
  // 480 frames.
  EXPECT_LT(std::fabs(micSeconds - (speakerSeconds + offset)), 0.010)
      << "mic " << micSeconds << " speaker " << speakerSeconds << " offset " << offset;
}

TEST_F(SystemAudioPulseTest, ADefaultSinkSwitchStopsOnceAndABounceResumesOnTheNewMonitor) {
  SystemAudioCaptureSession session(clock, platform::audio::MonitorSource::system(), nullptr);
  std::atomic<int> stopped{0};
  session.onMonitorStreamStopped = [&] { ++stopped; };
  session.screenRecordingGranted = [] { return true; };
  auto started = platform::testing::awaitTask(session.startWithBackendFallback(output));
  ASSERT_TRUE(started.hasValue()) << started.error().localizedDescription();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return session.source()->firstHostTime().has_value(); }));
  const std::uint64_t first = *session.source()->firstHostTime();
  std::this_thread::sleep_for(1s);

  ASSERT_EQ(std::system("pactl set-default-sink vspk2"), 0);
  // One stop is awaited here and the count is checked again at the end, so a second notice after
  // the bounce would fail the test.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return stopped.load() >= 1; }));
  EXPECT_TRUE(platform::testing::awaitTask(session.bounceAfterHang()));
  EXPECT_EQ(session.lockedFormat(), platform::media::AudioFormat::floatPlanar(48000, 2));
  EXPECT_NE(shell("pactl list source-outputs short").find(
                shell("pactl list sources short | awk '$2 == \"vspk2.monitor\" {print $1}'")),
            std::string::npos);
  play("vspk2", tone(0.5, 440, 0.5f));
  std::this_thread::sleep_for(300ms);

  session.requestStop();
  const std::uint64_t stoppedAt = monotonicNanos();
  ASSERT_TRUE(session.pipeline()->awaitCompletion(5));
  const auto finished = session.finishPipeline(true);
  EXPECT_FALSE(finished.error);
  EXPECT_EQ(stopped.load(), 1);
  const double wall = double(stoppedAt - first) / 1e9;
  // The gap between the sink switch and the new stream has to be part of the recorded length;
  // leaving out more than 50 ms of it fails here.
  EXPECT_NEAR(finished.durationSeconds, wall, 0.050);
  const auto track = testing::readTrack(output);
  ASSERT_EQ(track.size(), 1u);
  float tail = 0;
  // The stop comes at least 300 ms after the tone has drained, so the last 500 ms of the track
  // hold about 200 ms of it at most.
  for (std::size_t i = track[0].size() - 48000 / 2; i < track[0].size(); ++i) tail = std::max(tail, std::fabs(track[0][i]));
  EXPECT_GT(tail, 0.2f) << "the tone played into vspk2 after the bounce is recorded";
}

}  // namespace
}  // namespace ostrel
