/*
 * Checks how a waveform consumer turns a stream of buffers into peak bins and a level. Bins have a
 * fixed length in frames regardless of buffer size, so frames left over from one buffer go into
 * the next, and only the newest bins are kept. The level, in contrast, follows the latest buffer.
 */
#include "capture/waveform_consumer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel {
namespace {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

// make only reserves room; setFrameLength marks the frames as valid, so both are needed before the
// buffer is consumed.
PcmBuffer constant(std::uint32_t frames, float value) {
  auto buffer = *PcmBuffer::make(AudioFormat::floatPlanar(48000, 1), frames);
  buffer.setFrameLength(frames);
  for (std::uint32_t i = 0; i < frames; ++i) buffer.channel(0)[i] = value;
  return buffer;
}

TEST(WaveformConsumerTest, BinsSpanBuffers) {
  WaveformConsumer consumer(AudioFormat::floatPlanar(48000, 1), 100, 3);
  // 48000 frames per second / 100 bins per second = 480, and 100 bins * 3 seconds = 300.
  EXPECT_EQ(consumer.framesPerBin(), 480);
  EXPECT_EQ(consumer.binCapacity(), 300);
  auto buffer = constant(1000, 0.25f);
  consumer.consume(buffer, 0);
  // 1000 frames fill two bins of 480 and leave 40 over.
  EXPECT_EQ(consumer.orderedBins().size(), 2u);
  for (int i = 1; i < 12; ++i) consumer.consume(buffer, 0);
  // 12 * 1000 / 480 is exactly 25. Dropping the 40 left over each time would give only 24.
  EXPECT_EQ(consumer.orderedBins().size(), 25u);
  // Nothing was carried: the next 480 frames make exactly one more bin.
  consumer.consume(constant(480, 0.5f), 0);
  ASSERT_EQ(consumer.orderedBins().size(), 26u);
  EXPECT_EQ(consumer.orderedBins().back(), 0.5f);
}

TEST(WaveformConsumerTest, KeepsTheNewestBinsInOrder) {
  WaveformConsumer consumer(AudioFormat::floatPlanar(48000, 1), 100, 3);
  for (int bin = 0; bin < 305; ++bin) {
    auto buffer = constant(480, 0);
    buffer.channel(0)[7] = -float(bin) / 1000.0f;  // the peak is the magnitude
    consumer.consume(buffer, 0);
  }
  const auto bins = consumer.orderedBins();
  ASSERT_EQ(bins.size(), 300u);
  // 305 bins into room for 300 pushes out bins 0 to 4, so the oldest one left is bin 5.
  for (size_t i = 0; i < bins.size(); ++i) ASSERT_FLOAT_EQ(bins[i], float(i + 5) / 1000.0f);
}

TEST(WaveformConsumerTest, LevelIsRmsOverChannelsAndZeroWhenMuted) {
  WaveformConsumer consumer(AudioFormat::floatPlanar(48000, 2), 100, 3);
  auto buffer = *PcmBuffer::make(AudioFormat::floatPlanar(48000, 2), 960);
  buffer.setFrameLength(960);
  for (std::uint32_t i = 0; i < 960; ++i) {
    buffer.channel(0)[i] = 0.6f;
    buffer.channel(1)[i] = -0.8f;
  }
  consumer.consume(buffer, 0);
  // Mean square over both channels is (0.36 + 0.64) / 2 = 0.5, so the level is about 0.707. Each
  // bin takes the larger magnitude of the two channels, 0.8.
  EXPECT_NEAR(consumer.level(), std::sqrt((0.36 + 0.64) / 2), 1e-4);
  EXPECT_EQ(consumer.orderedBins(), (std::vector<float>{0.8f, 0.8f}));

  for (std::uint32_t i = 0; i < 960; ++i) buffer.channel(0)[i] = buffer.channel(1)[i] = 0;
  consumer.consume(buffer, 0);
  // Exactly zero: the earlier loud buffer stays in the bins but leaves no trace in the level.
  EXPECT_EQ(consumer.level(), 0.0f);
  EXPECT_EQ(consumer.orderedBins(), (std::vector<float>{0.8f, 0.8f, 0, 0}));
}

TEST(WaveformConsumerTest, DegenerateRatesStillMakeBins) {
  // 0.5 / 100 frames per bin and a length of 0 seconds would both come to zero; each is raised to
  // 1 so that bins can still be filled and stored.
  WaveformConsumer consumer(AudioFormat::floatPlanar(0.5, 1), 100, 0);
  EXPECT_EQ(consumer.framesPerBin(), 1);
  EXPECT_EQ(consumer.binCapacity(), 1);
  WaveformConsumer oneBin(AudioFormat::floatPlanar(48000, 1), 1, 3);
  EXPECT_EQ(oneBin.framesPerBin(), 48000);
}

}  // namespace
}  // namespace ostrel
