/*
 * Renders constant-valued files through SegmentRenderer without a sound device and checks where
 * sound begins and ends. Times given to play() are frames on the output's timeline, while segment
 * offsets and lengths are frames of the file at its own rate. Each renderAll() call starts that
 * timeline again at 0.
 */
#include "platform/audio/segment_renderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/testing/media_test_support.h"
#include "platform/media/audio_file_reader.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::audio {
namespace {

using media::testing::Channels;

// With one constant value the level at any inner sample is known in advance, and ALAC, being
// lossless, keeps it.
std::shared_ptr<media::AudioFileReader> constantFile(const std::filesystem::path& path, double rate,
                                                     std::int64_t frames, float value) {
  media::testing::writeFile(path, media::AudioFileSettings::alac(rate, 1), Channels{std::vector<float>(frames, value)});
  return std::shared_ptr<media::AudioFileReader>(std::move(media::AudioFileReader::open(path)).value());
}

// Renders [0, total) in blocks the way the engine does and returns the left plane.
std::vector<float> renderAll(SegmentRenderer& renderer, std::int64_t total, std::uint32_t block, double rate) {
  std::vector<float> left;
  for (std::int64_t position = 0; position < total; position += block) {
    // The planes start silent for each block because the renderer mixes into them; what it leaves
    // alone counts as silence.
    std::vector<std::vector<float>> planar(2, std::vector<float>(block, 0.0f));
    renderer.mixInto(planar, position, block, rate);
    EXPECT_EQ(planar[0], planar[1]);  // mono is copied to both sides
    left.insert(left.end(), planar[0].begin(), planar[0].end());
  }
  return left;
}

// Both ends are inclusive, and -1 means that no sample passed the threshold.
struct Span {
  std::int64_t first = -1, last = -1;
};

Span nonSilent(const std::vector<float>& samples, float threshold) {
  Span span;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(samples.size()); ++i) {
    if (std::fabs(samples[i]) > threshold) {
      if (span.first < 0) span.first = i;
      span.last = i;
    }
  }
  return span;
}

TEST(SegmentRenderer, PlaysTheSegmentFromItsStartTimeResampled) {
  testing::TemporaryDirectory dir;
  auto reader = constantFile(dir.path() / "mic.m4a", 24000, 4000, 0.25f);
  SegmentRenderer renderer;
  renderer.scheduleSegment(reader, 1000, 2000);  // 2000 frames at 24 kHz = 4000 at 48 kHz
  auto silent = renderAll(renderer, 2048, 512, 48000);
  EXPECT_EQ(nonSilent(silent, 0.01f).first, -1);  // nothing before play()

  renderer.play(3000);
  auto samples = renderAll(renderer, 12288, 512, 48000);
  auto span = nonSilent(samples, 0.1f);
  // Sound runs from 3000 to about 7000, with some room for edges blurred by resampling. Sample
  // 5000 lies in the middle, where the level must hold to within 0.01.
  EXPECT_NEAR(span.first, 3000, 40);
  EXPECT_NEAR(span.last - span.first, 4000, 80);
  EXPECT_NEAR(samples[5000], 0.25f, 0.01f);
  EXPECT_FALSE(renderer.isPlaying());
}

TEST(SegmentRenderer, ALateStartDropsWhatShouldHavePlayedAndStopSilences) {
  testing::TemporaryDirectory dir;
  auto reader = constantFile(dir.path() / "mic.m4a", 48000, 3000, 0.5f);
  SegmentRenderer renderer;
  renderer.scheduleSegment(reader, 0, 3000);
  renderer.play(-1000);  // should have started 1000 frames before the first render
  auto samples = renderAll(renderer, 4096, 1024, 48000);
  auto span = nonSilent(samples, 0.1f);
  EXPECT_EQ(span.first, 0);
  // 1000 of the 3000 frames were due before position 0, so 2000 are left.
  EXPECT_NEAR(span.last, 2000, 40);

  renderer.scheduleSegment(reader, 0, 3000);
  renderer.play(0);
  // Comes before any render, so even the first block must be silent.
  renderer.stop();
  EXPECT_EQ(nonSilent(renderAll(renderer, 2048, 1024, 48000), 0.01f).first, -1);
}

}  // namespace
}  // namespace platform::audio
