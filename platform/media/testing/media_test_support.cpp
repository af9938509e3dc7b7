/*
 * Makes test signals and moves them through real files: sine() and gridNoise() build one vector
 * per channel, writeFile() stores them through an AudioFileWriter, and readFile() brings a file
 * back in the same shape, so a round trip is a plain comparison. The two file helpers report
 * errors as googletest failures rather than by return value.
 */
#include "platform/media/testing/media_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_writer.h"

namespace platform::media::testing {

Channels sine(double sampleRate, std::uint32_t channels, std::int64_t frames, double frequency) {
  Channels out(channels, std::vector<float>(std::size_t(frames)));
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::int64_t i = 0; i < frames; ++i) {
      out[c][std::size_t(i)] = float(0.5 * std::sin(2 * M_PI * frequency * (c + 1) * double(i) / sampleRate));
    }
  }
  return out;
}

Channels gridNoise(std::uint32_t channels, std::int64_t frames, unsigned seed) {
  std::mt19937 generator(seed);
  // Each step divided by 8388608 is exact in a float, so a 24-bit track can give back equal
  // values.
  std::uniform_int_distribution<int> value(-8388608, 8388607);
  Channels out(channels, std::vector<float>(std::size_t(frames)));
  for (auto& channel : out) {
    for (float& sample : channel) sample = float(value(generator)) / 8388608.0f;
  }
  return out;
}

void writeFile(const std::filesystem::path& path, const AudioFileSettings& settings, const Channels& samples) {
  auto writer = AudioFileWriter::create(path, settings);
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_TRUE(writer) << writer.error().description();
  auto buffer = PcmBuffer::make(AudioFormat::floatPlanar(settings.sampleRate, settings.channelCount), 5000);
  const std::size_t total = samples[0].size();
  for (std::size_t at = 0; at < total; at += 5000) {
    // The last block may be short: 12000 frames go out as 5000, 5000 and 2000.
    const std::size_t n = std::min<std::size_t>(5000, total - at);
    for (std::uint32_t c = 0; c < settings.channelCount; ++c) {
      std::copy_n(samples[c].data() + at, n, buffer->channel(c));
    }
    buffer->setFrameLength(std::uint32_t(n));
    auto written = (*writer)->write(*buffer);
    ASSERT_TRUE(written) << written.error().description();
  }
  auto finished = (*writer)->finish();
  ASSERT_TRUE(finished) << finished.error().description();
}

Channels readFile(const std::filesystem::path& path) {
  auto reader = AudioFileReader::open(path);
  EXPECT_TRUE(reader) << reader.error().description();
  if (!reader) return {};
  const std::uint32_t channels = (*reader)->processingFormat().channelCount;
  Channels out(channels);
  auto buffer = PcmBuffer::make((*reader)->processingFormat(), 7000);
  while (true) {
    auto read = (*reader)->read(*buffer, 7000);
    EXPECT_TRUE(read) << read.error().description();
    // Length 0 is the end of the file; after an error the frames read so far are still returned.
    if (!read || buffer->frameLength() == 0) break;
    for (std::uint32_t c = 0; c < channels; ++c) {
      out[c].insert(out[c].end(), buffer->channel(c), buffer->channel(c) + buffer->frameLength());
    }
  }
  return out;
}

}  // namespace platform::media::testing
