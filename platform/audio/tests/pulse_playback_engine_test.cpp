/*
 * Plays a file through the engine into a live sound server while recording the default sink's
 * monitor. The sound is judged by two sums over the whole recording, which do not depend on where
 * in it the tone lands. A second test points the client at a socket that does not exist and
 * expects start() to fail.
 */
#include "platform/audio/playback_engine.h"

#include <gtest/gtest.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "platform/media/testing/media_test_support.h"
#include "platform/media/audio_file_reader.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::audio {
namespace {

TEST(PulsePlaybackEngine, PlaysAScheduledFileIntoTheDefaultSink) {
  testing::TemporaryDirectory dir;
  auto path = dir.path() / "speaker.m4a";
  media::testing::writeFile(path, media::AudioFileSettings::alac(48000, 1), media::testing::sine(48000, 1, 24000, 1000));
  std::shared_ptr<media::AudioFileReader> reader(std::move(media::AudioFileReader::open(path)).value());

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  // Fragments of 48000 / 50 = 960 frames, 4 bytes each, ask for pieces of 20 ms; -1 leaves the
  // maximum length to the server.
  pa_buffer_attr attributes{static_cast<uint32_t>(-1), 0, 0, 0, 48000 / 50 * 4};
  int error = 0;
  pa_simple* monitor = pa_simple_new(nullptr, "engine-test", PA_STREAM_RECORD, "vspk.monitor", "monitor", &spec,
                                     nullptr, &attributes, &error);
  ASSERT_NE(monitor, nullptr) << pa_strerror(error);
  std::vector<float> recorded(48000 * 2);
  // pa_simple_read blocks until all 2 s are in, so it gets its own thread, started before
  // playback; `recorded` belongs to that thread until the join.
  std::thread recording([&] { pa_simple_read(monitor, recorded.data(), recorded.size() * sizeof(float), &error); });

  auto engine = makePulsePlaybackEngine();
  ASSERT_TRUE(engine->start());
  EXPECT_TRUE(engine->isRunning());
  EXPECT_EQ(engine->outputSampleRate(), 48000);
  // 0.12 s is 5760 frames past the last rendered one, which puts the start ahead of the output.
  std::int64_t anchor = static_cast<std::int64_t>(0.12 * 48000) + engine->lastRenderSampleTime().value_or(0);
  engine->player(0).scheduleSegment(reader, 0, reader->length());
  engine->player(0).play(anchor);
  recording.join();
  pa_simple_free(monitor);
  auto played = engine->lastRenderSampleTime();
  ASSERT_TRUE(played);
  EXPECT_GT(*played, 48000);
  engine->stop();
  EXPECT_FALSE(engine->isRunning());

  // The half second of tone arrived whole, at about its amplitude.
  std::int64_t loud = 0;
  double energy = 0;
  for (float s : recorded) {
    if (std::fabs(s) > 0.05f) ++loud;
    energy += double(s) * s;
  }
  // A sine of amplitude 0.5 stays within 0.05 of zero for 2 asin(0.1) / pi = 6.4 % of the time,
  // leaving about 22470 of 24000 samples. Its mean square is 0.5 x 0.5 / 2 = 0.125, so the energy
  // comes to 3000.
  EXPECT_NEAR(static_cast<double>(loud), 24000 * (1 - 2 * std::asin(0.1) / std::numbers::pi), 1500);
  EXPECT_NEAR(energy, 24000 * 0.125, 24000 * 0.125 * 0.1);
}

TEST(PulsePlaybackEngine, StartFailsWithoutAServer) {
  testing::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/pulse/native");
  auto engine = makePulsePlaybackEngine();
  auto started = engine->start();
  EXPECT_FALSE(started);
  EXPECT_FALSE(engine->isRunning());
  EXPECT_FALSE(engine->lastRenderSampleTime());
}

}  // namespace
}  // namespace platform::audio
