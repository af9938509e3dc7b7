#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <thread>

#include "library/mixed_playback_controller.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/qt/qt_clock.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace media = platform::media;

constexpr int kRate = 48000;

// A 0.2 s tone at the start of an otherwise silent track.
void writeBurst(const std::filesystem::path& path, double seconds) {
  auto samples = media::testing::sine(kRate, 1, static_cast<std::int64_t>(seconds * kRate), 1000);
  std::fill(samples[0].begin() + kRate / 5, samples[0].end(), 0.0f);
  media::testing::writeFile(path, media::AudioFileSettings::alac(kRate, 1), samples);
}

std::optional<std::size_t> firstLoud(const std::vector<float>& samples, std::size_t from) {
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > 0.05f) return i;
  }
  return std::nullopt;
}

TEST(MixedPlaybackSink, TheSystemAudioIsHeardAtItsOffsetAfterTheMicrophone) {
  platform::testing::TemporaryDirectory dir;
  writeBurst(dir.path() / "mic.m4a", 3);
  writeBurst(dir.path() / "speaker.m4a", 1);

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
  controller.load(dir.path() / "mic.m4a", dir.path() / "speaker.m4a", "20250601-090000-AAAA", 2.5);
  ASSERT_DOUBLE_EQ(controller.duration(), 3.5);
  controller.play();
  ASSERT_TRUE(controller.isPlaying()) << controller.lastError().value_or("");
  EXPECT_TRUE(platform::testing::waitUntil([&] { return controller.currentTime() > 1; }));
  recording.join();
  pa_simple_free(monitor);
  controller.unload();

  auto mic = firstLoud(recorded, 0);
  ASSERT_TRUE(mic);
  auto speaker = firstLoud(recorded, *mic + kRate);
  ASSERT_TRUE(speaker);
  EXPECT_NEAR(static_cast<double>(*speaker - *mic) / kRate, 2.5, 0.002);
}

}  // namespace
}  // namespace ostrel
