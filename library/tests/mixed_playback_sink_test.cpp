#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <thread>

#include "library/mixed_playback_controller.h"
#include "library/model/storage_locations.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/qt/qt_clock.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace media = platform::media;

constexpr int kRate = 48000;

// A 1 kHz tone of amplitude 0.5: the whole track, or only its first 0.2 s.
void writeTone(const std::filesystem::path& path, double seconds, bool burstOnly) {
  auto samples = media::testing::sine(kRate, 1, static_cast<std::int64_t>(seconds * kRate), 1000);
  if (burstOnly) std::fill(samples[0].begin() + kRate / 5, samples[0].end(), 0.0f);
  media::testing::writeFile(path, media::AudioFileSettings::alac(kRate, 1), samples);
}

std::optional<std::size_t> firstAbove(const std::vector<float>& samples, std::size_t from, float level) {
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > level) return i;
  }
  return std::nullopt;
}

// The samples of [from, to) in runs of silence: where the output ran dry under load and the
// sound server played nothing, which moves everything after it without being the player's doing.
std::size_t silentSamples(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  constexpr std::size_t kShortestGap = 4;
  std::size_t silent = 0;
  std::size_t run = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (std::fabs(samples[i]) < 1e-3f) {
      ++run;
      continue;
    }
    if (run >= kShortestGap) silent += run;
    run = 0;
  }
  return silent + (run >= kShortestGap ? run : 0);
}

TEST(MixedPlaybackSink, TheSystemAudioIsHeardAtItsOffsetAfterTheMicrophone) {
  // The tracks of a recording in a base folder of the test's own.
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnv dataHome("XDG_DATA_HOME", dir.path().c_str());
  const std::string id = "20250601-090000-AAAA";
  std::filesystem::create_directories(recordingFolderURL(id));
  // The microphone's tone sounds throughout, so that a gap in the output shows; the system
  // audio's burst, in phase with it, lifts the mix above the microphone's amplitude.
  writeTone(recordingFileURL(id, recording_files::kMic), 3, false);
  writeTone(recordingFileURL(id, recording_files::kSpeaker), 1, true);

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
  pa_buffer_attr attributes{static_cast<uint32_t>(-1), 0, 0, 0, kRate / 50 * 4};
  int error = 0;
  pa_simple* monitor = pa_simple_new(nullptr, "mixed-playback-test", PA_STREAM_RECORD, "vspk.monitor", "monitor",
                                     &spec, nullptr, &attributes, &error);
  ASSERT_NE(monitor, nullptr) << pa_strerror(error);
  std::vector<float> recorded(kRate * 4);
  std::thread recording([&] { pa_simple_read(monitor, recorded.data(), recorded.size() * sizeof(float), &error); });

  platform::QtClock clock;
  MixedPlaybackController controller(platform::audio::makePulsePlaybackEngine(), clock);
  controller.load(recordingFileURL(id, recording_files::kMic), recordingFileURL(id, recording_files::kSpeaker), id, 2.5);
  ASSERT_DOUBLE_EQ(controller.duration(), 3.5);
  controller.play();
  ASSERT_TRUE(controller.isPlaying()) << controller.lastError().value_or("");
  EXPECT_TRUE(platform::testing::waitUntil([&] { return controller.currentTime() > 1; }));
  recording.join();
  pa_simple_free(monitor);
  controller.unload();

  auto mic = firstAbove(recorded, 0, 0.05f);
  ASSERT_TRUE(mic);
  auto speaker = firstAbove(recorded, *mic, 0.75f);
  ASSERT_TRUE(speaker);
  const std::size_t gaps = silentSamples(recorded, *mic, *speaker);
  EXPECT_NEAR(static_cast<double>(*speaker - *mic - gaps) / kRate, 2.5, 0.002) << gaps << " samples of silence between";
}

}  // namespace
}  // namespace ostrel
