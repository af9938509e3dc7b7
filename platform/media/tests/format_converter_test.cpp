/*
 * Exercises FormatConverter through its pull interface, in which the caller supplies an output
 * buffer and a callback that hands over input blocks. convertAll is the shared driver: it feeds a
 * signal block by block, gathers the output per channel and stops at the end of the stream. The
 * tests use it to check channel mapping, resampled length and pitch, and repeatable results after
 * a reset. One test calls convert directly to see a callback that has no data, and another checks
 * which format pairs create refuses.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/testing/media_test_support.h"
#include "platform/media/format_converter.h"

namespace platform::media {
namespace {

using Input = FormatConverter::Input;
using InputStatus = FormatConverter::InputStatus;
using OutputStatus = FormatConverter::OutputStatus;

// Feeds a whole signal in blocks and collects everything the converter gives.
std::vector<std::vector<float>> convertAll(FormatConverter& converter, const testing::Channels& input,
                                           std::uint32_t block = 1000) {
  const AudioFormat& in = converter.inputFormat();
  auto buffer = PcmBuffer::make(in, block);
  // At 777 frames the output buffer does not line up with input blocks of 1000, so the converter
  // has to carry unfinished input from one convert call to the next.
  auto output = PcmBuffer::make(converter.outputFormat(), 777);
  std::size_t at = 0;
  const auto feed = [&]() -> Input {
    // Once the signal is used up, further calls keep answering endOfStream with no buffer.
    if (at >= input[0].size()) return {InputStatus::endOfStream, nullptr};
    const std::size_t n = std::min<std::size_t>(block, input[0].size() - at);
    for (std::uint32_t c = 0; c < in.channelCount; ++c) std::copy_n(input[c].data() + at, n, buffer->channel(c));
    buffer->setFrameLength(std::uint32_t(n));
    at += n;
    // The pointer refers to the one buffer that each call refills, so a block's samples last only
    // until the next call.
    return {InputStatus::haveData, &*buffer};
  };
  std::vector<std::vector<float>> out(converter.outputFormat().channelCount);
  while (true) {
    auto status = converter.convert(*output, feed);
    EXPECT_TRUE(status);
    if (!status) break;
    for (std::uint32_t c = 0; c < out.size(); ++c) {
      // Frames are appended before the status is looked at, because the call that reports
      // endOfStream may also deliver the last frames.
      out[c].insert(out[c].end(), output->channel(c), output->channel(c) + output->frameLength());
    }
    if (*status == OutputStatus::endOfStream) break;
  }
  return out;
}

TEST(FormatConverterTest, SameRateDownmixIsTheMeanAndUpmixCopies) {
  auto down = FormatConverter::create(AudioFormat::floatPlanar(48000, 2), AudioFormat::floatPlanar(48000, 1));
  ASSERT_TRUE(down);
  testing::Channels stereo = {{0.5f, -1.0f, 0.25f}, {0.5f, 1.0f, -0.75f}};
  // Each sample is (left + right) / 2: (0.25 - 0.75) / 2 = -0.25. These values are exact in
  // binary, so plain equality works.
  EXPECT_EQ(convertAll(**down, stereo)[0], (std::vector<float>{0.5f, 0.0f, -0.25f}));

  auto up = FormatConverter::create(AudioFormat::floatPlanar(16000, 1), AudioFormat::floatPlanar(16000, 2));
  ASSERT_TRUE(up);
  testing::Channels mono = {{0.1f, 0.2f}};
  auto copied = convertAll(**up, mono);
  EXPECT_EQ(copied[0], mono[0]);
  EXPECT_EQ(copied[1], mono[0]);
}

TEST(FormatConverterTest, ResamplingKeepsLengthAndPitch) {
  for (auto quality : {FormatConverter::Quality::standard, FormatConverter::Quality::mastering}) {
    auto converter = FormatConverter::create(AudioFormat::floatPlanar(44100, 1), AudioFormat::floatPlanar(48000, 1),
                                             quality);
    ASSERT_TRUE(converter) << converter.error().description();
    const auto out = convertAll(**converter, testing::sine(44100, 1, 44100, 1000));
    // 44100 frames at 44.1 kHz last one second, hence 48000 frames out, give or take two at the
    // edges.
    EXPECT_NEAR(double(out[0].size()), 48000.0, 2.0);
    // 1 kHz at 48 kHz: the same sine, delay aside, so compare sign changes over 0.5 s.
    int crossings = 0;
    // Counting starts a quarter of a second in, away from the start and end of the signal. A sine
    // changes sign twice a cycle, so 500 cycles give 1000.
    for (std::size_t i = 12001; i < 36000; ++i) crossings += (out[0][i - 1] < 0) != (out[0][i] < 0);
    EXPECT_NEAR(crossings, 1000, 2);
  }
}

TEST(FormatConverterTest, ReportsInputRanDryAndResets) {
  auto converter = FormatConverter::create(AudioFormat::floatPlanar(48000, 1), AudioFormat::floatPlanar(16000, 1));
  ASSERT_TRUE(converter);
  auto output = PcmBuffer::make(AudioFormat::floatPlanar(16000, 1), 100);
  // A callback without data is neither a failure nor the end: the result holds a status, and the
  // output has zero frames.
  auto status = (*converter)->convert(*output, [] { return Input{InputStatus::noDataNow, nullptr}; });
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, OutputStatus::inputRanDry);
  EXPECT_EQ(output->frameLength(), 0u);

  // This runs on the converter that has just run dry, so it also shows that running dry does not
  // end the stream.
  const auto first = convertAll(**converter, testing::sine(48000, 1, 4800));
  (*converter)->reset();
  const auto second = convertAll(**converter, testing::sine(48000, 1, 4800));
  // Exact equality holds only if reset clears both the ended state and the samples kept from the
  // first run.
  EXPECT_EQ(first, second);
  EXPECT_NEAR(double(first[0].size()), 1600.0, 1.0);
}

TEST(FormatConverterTest, RefusesWhatItCannotConvert) {
  // Each refused pair departs from a plain float planar conversion in one respect: interleaving,
  // sample type, a 3 to 2 channel change or a zero sample rate.
  AudioFormat interleaved = AudioFormat::floatPlanar(48000, 2);
  interleaved.interleaved = true;
  AudioFormat integer = AudioFormat::floatPlanar(48000, 1);
  integer.commonFormat = CommonFormat::int16;
  const AudioFormat mono = AudioFormat::floatPlanar(48000, 1);
  EXPECT_FALSE(FormatConverter::create(interleaved, mono));
  EXPECT_FALSE(FormatConverter::create(integer, mono));
  EXPECT_FALSE(FormatConverter::create(AudioFormat::floatPlanar(48000, 3), AudioFormat::floatPlanar(48000, 2)));
  EXPECT_FALSE(FormatConverter::create(AudioFormat::floatPlanar(0, 1), mono));
}

}  // namespace
}  // namespace platform::media
