/*
 * Tests a reader that turns a planar float source into mono samples at a requested rate. fill
 * brings samples into a FIFO, take copies them out, consume skips them, and compactFIFO discards
 * the part already passed. In-memory sources stand in for files and can stop with a read error at
 * a chosen frame. Both paths are covered, the plain channel mean at equal rates and the converter
 * at different ones.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "capture/mono_source_reader.h"
#include "capture_test_support.h"

namespace ostrel {
namespace {

using platform::media::AudioFormat;
using platform::media::CommonFormat;
using testing::Channels;
using testing::FakeSource;

// Reads to the end in blocks of 5000. An empty take alone does not end the loop, since a reader
// may have nothing ready yet and still not be finished. fill has to succeed throughout, even after
// a read error.
std::vector<float> drain(MonoSourceReader& reader) {
  std::vector<float> out;
  std::vector<float> block(5000);
  while (true) {
    EXPECT_TRUE(reader.fill(5000));
    const std::size_t n = reader.take(block.data(), 5000);
    out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(n));
    if (n == 0 && reader.isFinished()) return out;
  }
}

TEST(MonoSourceReaderTest, SameRateGivesTheChannelMeanWithoutConverter) {
  // A length that leaves a short last piece after the reader's chunks.
  Channels stereo = testing::sine(48000, 2, 40003);
  stereo[1] = stereo[0];
  // The second channel is -0.5 times the first, so the mean is (1 - 0.5) / 2 = 0.25 of it. A plain
  // sum would give 0.5 and the first channel alone 1.
  for (float& s : stereo[1]) s *= -0.5f;
  auto reader = MonoSourceReader::make(std::make_unique<FakeSource>(AudioFormat::floatPlanar(48000, 2), stereo), 48000);
  ASSERT_TRUE(reader);
  EXPECT_FALSE((*reader)->hasConverter());
  const std::vector<float> mono = drain(**reader);
  ASSERT_EQ(mono.size(), 40003u);
  for (std::size_t i = 0; i < mono.size(); ++i) ASSERT_FLOAT_EQ(mono[i], stereo[0][i] * 0.25f) << "sample " << i;
  EXPECT_FALSE((*reader)->didTruncate());

  Channels opposite = testing::sine(16000, 1, 20000);
  opposite.push_back(opposite[0]);
  // Opposite channels cancel to exactly 0, so an exact comparison is right here.
  for (float& s : opposite[1]) s = -s;
  auto silent = MonoSourceReader::make(std::make_unique<FakeSource>(AudioFormat::floatPlanar(16000, 2), opposite), 16000);
  ASSERT_TRUE(silent);
  for (float s : drain(**silent)) ASSERT_EQ(s, 0.0f);
}

TEST(MonoSourceReaderTest, ResamplesToTheOutputRate) {
  auto reader =
      MonoSourceReader::make(std::make_unique<FakeSource>(AudioFormat::floatPlanar(44100, 1), testing::sine(44100, 1, 44100)),
                             48000);
  ASSERT_TRUE(reader);
  EXPECT_TRUE((*reader)->hasConverter());
  // One second in has to be one second out: 44100 frames become 48000, give or take two.
  EXPECT_NEAR(double(drain(**reader).size()), 48000.0, 2.0);
}

TEST(MonoSourceReaderTest, SourceFormatChecks) {
  struct Case {
    const char* name;
    AudioFormat format;
    std::int64_t length;
    // No value means the format is accepted.
    std::optional<ExportError> error;
  };
  AudioFormat int16 = AudioFormat::floatPlanar(48000, 1);
  int16.commonFormat = CommonFormat::int16;
  AudioFormat interleaved = AudioFormat::floatPlanar(48000, 2);
  interleaved.interleaved = true;
  // The limits themselves, 8000 and 384000 Hz, are accepted, and one hertz beyond is refused. NaN
  // needs its own case because every ordering comparison with it is false, so a test for "too low
  // or too high" would let it pass.
  const Case cases[] = {
      {"empty", AudioFormat::floatPlanar(48000, 1), 0, ExportError::emptyResult},
      {"int16", int16, 10, ExportError::unsupportedFormat},
      {"interleaved", interleaved, 10, ExportError::unsupportedFormat},
      {"no channel", AudioFormat::floatPlanar(48000, 0), 10, ExportError::unsupportedFormat},
      {"7999 Hz", AudioFormat::floatPlanar(7999, 1), 10, ExportError::unsupportedFormat},
      {"384001 Hz", AudioFormat::floatPlanar(384001, 1), 10, ExportError::unsupportedFormat},
      {"NaN Hz", AudioFormat::floatPlanar(std::nan(""), 1), 10, ExportError::unsupportedFormat},
      {"8000 Hz", AudioFormat::floatPlanar(8000, 1), 10, std::nullopt},
      {"384000 Hz", AudioFormat::floatPlanar(384000, 1), 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checkedSourceFormat(c.format, c.length);
    EXPECT_EQ(checked.hasValue(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(checked.error(), *c.error);
      // The source holds ten samples per channel in every case; setLength changes the length it
      // reports, which is what makes the empty case empty. make must return the same error as the
      // direct check above.
      auto source = std::make_unique<FakeSource>(c.format, Channels(c.format.channelCount, std::vector<float>(10)));
      source->setLength(c.length);
      auto reader = MonoSourceReader::make(std::move(source), 48000);
      ASSERT_FALSE(reader);
      EXPECT_TRUE(reader.error().is(*c.error));
    }
  }
}

TEST(MonoSourceReaderTest, OutputRateOutOfRangeIsAnAllocationFailure) {
  // The source is acceptable here, so the error comes from the output rate alone, and it differs
  // from the one for a bad source rate.
  for (double rate : {7999.0, 384001.0, std::nan("")}) {
    auto reader = MonoSourceReader::make(
        std::make_unique<FakeSource>(AudioFormat::floatPlanar(48000, 1), testing::constant(1, 100, 0.1f)), rate);
    ASSERT_FALSE(reader);
    EXPECT_TRUE(reader.error().is(ExportError::bufferAllocationFailed));
  }
}

TEST(MonoSourceReaderTest, ReadErrorHalfwayKeepsWhatWasRead) {
  // 48000 runs without a converter and 16000 with one; a read error has to keep the earlier
  // samples on both paths.
  for (double outputRate : {48000.0, 16000.0}) {
    SCOPED_TRACE(outputRate);
    auto reader = MonoSourceReader::make(
        std::make_unique<FakeSource>(AudioFormat::floatPlanar(48000, 1), testing::constant(1, 100000, 0.25f), 32768),
        outputRate);
    ASSERT_TRUE(reader);
    const std::vector<float> got = drain(**reader);
    EXPECT_TRUE((*reader)->isFinished());
    EXPECT_TRUE((*reader)->didTruncate());
    // The source fails after 32768 frames: all of them at the same rate, about 10923 at 16000 Hz.
    // The tolerance leaves room for the converter.
    EXPECT_NEAR(double(got.size()), 32768.0 * outputRate / 48000.0, 64.0);
  }
}

TEST(MonoSourceReaderTest, OpeningAMissingFileIsSourceUnreadable) {
  auto reader = MonoSourceReader::open("/nonexistent/mic.m4a", 48000);
  ASSERT_FALSE(reader);
  EXPECT_TRUE(reader.error().is(ExportError::sourceUnreadable));
}

TEST(MonoSourceReaderTest, CompactsOnlyPastTheThreshold) {
  auto reader = MonoSourceReader::make(
      std::make_unique<FakeSource>(AudioFormat::floatPlanar(48000, 1), testing::constant(1, 100000, 0.5f)), 48000);
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->fill(40000));
  // Taken from the reader instead of assumed to be 40000, since a fill may bring in more than was
  // asked for.
  const std::size_t count = (*reader)->fifoCount();
  (*reader)->consume(32768);
  (*reader)->compactFIFO();
  // Exactly 32768 consumed samples are not yet past the threshold, so nothing moves and the count
  // still includes them.
  EXPECT_EQ((*reader)->fifoOffset(), 32768u);
  EXPECT_EQ((*reader)->fifoCount(), count);
  (*reader)->consume(1);
  (*reader)->compactFIFO();
  // One more passes it: the 32769 consumed samples are dropped and the unread ones move to the
  // front.
  EXPECT_EQ((*reader)->fifoOffset(), 0u);
  EXPECT_EQ((*reader)->fifoCount(), count - 32769);
  (*reader)->consume((*reader)->available());
  (*reader)->compactFIFO();
  EXPECT_EQ((*reader)->fifoCount(), 0u);
}

}  // namespace
}  // namespace ostrel
