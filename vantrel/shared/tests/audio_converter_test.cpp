/*
 * Checks that audio in several forms ends up as mono float samples at a requested rate, and that
 * such samples serialise to 16-bit WAV bytes. The file tests write a real file into a temporary
 * directory, run it through the converter and compare the result with the input. The buffer tests
 * skip the disk and fill a PCM buffer by hand, which lets them choose layouts that take the manual
 * averaging path or the direct copy. Unresampled audio has to match exactly, while resampled tones
 * are judged by length, and usually frequency, within a tolerance.
 */
#include "vantrel/shared/audio_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/media/audio_file_writer.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/audio_wav.h"
#include "vantrel/shared/tests/test_audio.h"

namespace vantrel {
namespace {

using testing::sine;
using Kind = AudioConverterError::Kind;

// GoogleTest builds a new fixture object for each test, so neither the directory nor the converter
// carries state from one test to the next.
class AudioConverterFiles : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory dir_;
  AudioConverter converter_;
};

TEST_F(AudioConverterFiles, MonoFloatAtTheTargetRateComesBackSampleForSample) {
  auto samples = testing::noise(20000);
  auto path = dir_.path() / "mono16k.wav";
  testing::writeFloatWav(path, {samples}, 16000);
  auto result = converter_.resampleAudioFile(path);
  ASSERT_TRUE(result) << describe(result.error());
  // Input and target are both mono float at 16000 Hz, so nothing may filter or rescale the data. A
  // rounding difference in a single sample fails this comparison.
  EXPECT_EQ(*result, samples);
}

TEST_F(AudioConverterFiles, EmptyFileGivesNoSamples) {
  auto path = dir_.path() / "empty.wav";
  // One channel with zero frames is still a well-formed file, so the result has to be a success
  // holding an empty vector, not an error.
  testing::writeFloatWav(path, {{}}, 16000);
  auto result = converter_.resampleAudioFile(path);
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_TRUE(result->empty());
}

TEST_F(AudioConverterFiles, StereoAt48kBecomesMonoAt16kWithTheToneKept) {
  const size_t frames = 48000;
  auto left = sine(1000, 48000, frames, 0.6f);
  // The silent right channel tells averaging apart from other downmixes: averaging gives 0.3,
  // while summing or taking the left channel alone would give 0.6.
  std::vector<float> right(frames, 0.0f);
  auto path = dir_.path() / "stereo48k.wav";
  testing::writeFloatWav(path, {left, right}, 48000);
  auto result = converter_.resampleAudioFile(path);
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_NEAR(static_cast<double>(result->size()), frames / 3.0, 1.0);
  // Only samples 4000 to 11999 of about 16000 are examined, so that resampling effects at the
  // start and end of the signal do not disturb the frequency and peak.
  std::vector<float> middle(result->begin() + 4000, result->begin() + 12000);
  EXPECT_NEAR(testing::dominantFrequency(middle, 16000, 900, 1100, 2), 1000, 2);
  // The two channels are averaged: the tone keeps half its amplitude.
  float peak = 0;
  for (float s : middle) peak = std::max(peak, std::fabs(s));
  EXPECT_NEAR(peak, 0.3f, 0.01f);
}

TEST_F(AudioConverterFiles, AacFileKeepsItsPresentedLengthWithoutCodecPadding) {
  namespace media = platform::media;
  auto path = dir_.path() / "tone.m4a";
  auto writer = media::AudioFileWriter::create(path, media::AudioFileSettings::aac(48000, 2, 128000));
  ASSERT_TRUE(writer);
  auto buffer = media::PcmBuffer::make(media::AudioFormat::floatPlanar(48000, 2), 48000);
  ASSERT_TRUE(buffer);
  auto tone = sine(1000, 48000, 48000, 0.5f);
  std::copy(tone.begin(), tone.end(), buffer->channel(0));
  std::copy(tone.begin(), tone.end(), buffer->channel(1));
  // The size given to make() is room for frames; the number of valid frames is set separately once
  // both channels are filled.
  buffer->setFrameLength(48000);
  ASSERT_TRUE((*writer)->write(*buffer));
  // The writer has to finish before the file is read back, because an M4A file is not complete
  // until its index is written.
  ASSERT_TRUE((*writer)->finish());
  auto result = converter_.resampleAudioFile(path);
  ASSERT_TRUE(result) << describe(result.error());
  // AAC encodes in fixed blocks and adds priming and padding around the signal. The 48000
  // presented frames give 48000 / 3 = 16000 samples; decoded padding would push the length past
  // the tolerance of one.
  EXPECT_NEAR(static_cast<double>(result->size()), 16000, 1);
  std::vector<float> middle(result->begin() + 4000, result->begin() + 12000);
  EXPECT_NEAR(testing::dominantFrequency(middle, 16000, 900, 1100, 2), 1000, 2);
}

TEST_F(AudioConverterFiles, UnreadableFilePassesTheDecoderErrorOn) {
  auto path = dir_.path() / "not-audio.wav";
  std::ofstream(path) << "plain text, not audio";
  auto result = converter_.resampleAudioFile(path);
  ASSERT_FALSE(result);
  // The error is a variant, and text in a .wav file has to surface as the decoder's own
  // MediaError, not be turned into an AudioConverterError.
  EXPECT_TRUE(std::holds_alternative<MediaError>(result.error()));
  EXPECT_FALSE(describe(result.error()).empty());
  EXPECT_FALSE(converter_.resampleAudioFile(dir_.path() / "missing.wav"));
}

TEST(AudioConverter, SixChannelBufferIsAveragedAndLinearlyInterpolated) {
  const uint32_t frames = 300;
  auto buffer = PcmBuffer::make({48000, 6, CommonFormat::float32, false}, frames);
  ASSERT_TRUE(buffer);
  buffer->frameLength = frames;
  for (int c = 0; c < 6; ++c) {
    // Frame 3 holds 0.03 in channel 0 up to 0.18 in channel 5, with a mean of 0.105. The pattern
    // repeats every 7 frames, so reading a neighbouring frame by mistake changes the value.
    for (uint32_t i = 0; i < frames; ++i) buffer->channels[c][i] = static_cast<float>(c + 1) * 0.01f * static_cast<float>(i % 7);
  }
  auto result = AudioConverter().convertBuffer(*buffer, AudioFormat::monoFloat(16000));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 100u);
  for (size_t i = 0; i < result->size(); ++i) {
    // Ratio 3: every output lands on input frame 3i, whose mean is (1+...+6)/6 * 0.01 * (3i % 7).
    float expected = 3.5f * 0.01f * static_cast<float>((3 * i) % 7);
    EXPECT_NEAR((*result)[i], expected, 1e-6) << i;
  }
}

TEST(AudioConverter, ManualPathInterpolatesBetweenFrames) {
  auto buffer = PcmBuffer::make({3, 3, CommonFormat::float32, false}, 4);
  ASSERT_TRUE(buffer);
  buffer->frameLength = 4;
  // All three channels are equal, so averaging changes nothing and only the interpolation shows in
  // the result.
  for (auto& channel : buffer->channels) channel = {0, 3, 6, 9};
  // 3 Hz to 2 Hz: positions 0, 1.5, 3 (the last frame has no neighbour).
  auto result = AudioConverter().convertBuffer(*buffer, AudioFormat::monoFloat(2));
  ASSERT_TRUE(result);
  // Four frames at 3 Hz make 4 * 2 / 3 = 2.67 output frames, cut to 2, so position 3 yields no
  // sample. Position 1.5 lies halfway between the values 3 and 6, hence 4.5.
  EXPECT_EQ(*result, (std::vector<float>{0, 4.5f}));
}

TEST(AudioConverter, SamplesAtTheTargetRateOrEmptyAreReturnedAsTheyAre) {
  AudioConverter converter;
  auto samples = testing::noise(1000);
  EXPECT_EQ(*converter.resampleSamples(samples, 16000), samples);
  // With no samples there is nothing to convert, so the differing rate must not cause a failure.
  EXPECT_TRUE(converter.resampleSamples({}, 44100)->empty());
  auto halved = converter.resampleSamples(sine(440, 32000, 32000), 32000);
  ASSERT_TRUE(halved);
  EXPECT_NEAR(static_cast<double>(halved->size()), 16000, 1);
}

TEST(AudioConverter, BufferInTheTargetFormatIsCopiedDirectly) {
  auto samples = testing::noise(512);
  auto buffer = PcmBuffer::wrap(samples, 16000);
  ASSERT_TRUE(buffer);
  EXPECT_TRUE(AudioConverter().matchesTargetFormat(buffer->format));
  EXPECT_EQ(*AudioConverter().resampleBuffer(*buffer), samples);
  // The same samples described as interleaved do not match and take the converter path.
  buffer->format.interleaved = true;
  EXPECT_FALSE(AudioConverter().matchesTargetFormat(buffer->format));
  // For a single channel, interleaved and planar data have the same sample order, so the longer
  // path still has to return identical values.
  EXPECT_EQ(*AudioConverter().resampleBuffer(*buffer), samples);
}

TEST(AudioConverter, StereoBufferToAnotherRate) {
  auto buffer = PcmBuffer::make({44100, 2, CommonFormat::float32, false}, 44100);
  ASSERT_TRUE(buffer);
  buffer->frameLength = 44100;
  buffer->channels[0] = sine(500, 44100, 44100, 0.4f);
  buffer->channels[1] = sine(500, 44100, 44100, 0.4f);
  // The target rate comes from the factory function here instead of the default 16000, and halving
  // 44100 gives the 22050 samples expected below.
  auto result = AudioConverter::withSampleRate(22050).resampleBuffer(*buffer);
  ASSERT_TRUE(result);
  EXPECT_NEAR(static_cast<double>(result->size()), 22050, 1);
  std::vector<float> middle(result->begin() + 5000, result->begin() + 10000);
  EXPECT_NEAR(testing::dominantFrequency(middle, 22050, 450, 550, 1), 500, 1);
}

TEST(AudioConverter, DebugModeLogsEachConversion) {
  auto capture = std::make_shared<platform::log::CaptureSink>();
  // The sink has to be in place before the first conversion, or that conversion's record would be
  // missed and the counts below would be off.
  platform::log::ScopedSink scoped(capture);
  AudioConverter converter(std::nullopt, true);
  auto buffer = PcmBuffer::make({48000, 6, CommonFormat::float32, false}, 30);
  buffer->frameLength = 30;
  ASSERT_TRUE(converter.convertBuffer(*buffer, AudioFormat::monoFloat(16000)));
  EXPECT_TRUE(capture->contains("Manual resampling: 6 channels \u2192 mono, 48000.0Hz \u2192 16000.0Hz"));
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, "AudioConverter");
  ASSERT_TRUE(converter.resample(std::vector<float>(4800, 0.1f), 48000, 16000));
  records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  // rfind with start position 0 works as a prefix test. The output count after the arrow is not
  // compared; the message is printed if the test fails.
  EXPECT_EQ(records[1].message.rfind("Audio conversion: 4800 samples \u2192 ", 0), 0u) << records[1].message;
}

TEST(AudioConverter, InvalidRatesAndMissingChannelDataFail) {
  AudioConverter converter;
  // A rate of zero cannot describe a source, so the failure is reported as a format error and not
  // as a failed conversion.
  auto bad = converter.resample({1, 2, 3}, 0, 16000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::failedToCreateSourceFormat);
  // The buffer claims 10 stereo frames but has no channel vectors. The converter has to detect
  // this before indexing them, since reading would run out of bounds.
  PcmBuffer hollow;
  hollow.format = {48000, 2, CommonFormat::float32, false};
  hollow.frameLength = 10;
  auto missing = converter.convertBuffer(hollow, AudioFormat::monoFloat(16000));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::failedToCreateBuffer);
}

TEST(AudioConverterError, EachCaseHasItsText) {
  struct Case {
    AudioConverterError error;
    const char* text;
  } cases[] = {
      {AudioConverterError::conversionFailed("boom"), "Audio conversion failed: boom"},
      {AudioConverterError::conversionFailed(std::nullopt), "Audio conversion failed: Unknown error"},
      {AudioConverterError::sampleBufferCopyFailed(-12731), "Failed to copy samples from CMSampleBuffer (status: -12731)"},
      {AudioConverterError::of(Kind::failedToCreateConverter), "Failed to create audio converter"},
      {AudioConverterError::of(Kind::failedToCreateBuffer), "Failed to create conversion buffer"},
      {AudioConverterError::of(Kind::sampleBufferFormatMissing), "Sample buffer is missing a valid audio format description."},
      {AudioConverterError::of(Kind::failedToCreateSourceFormat), "Failed to create a source audio format description for CMSampleBuffer."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.text);
}

// Decodes the 16-bit samples that follow the 44-byte header, low byte first: 0xFF, 0x7F gives
// 0x7FFF = 32767. The i + 1 bound drops an odd trailing byte instead of reading past the end.
std::vector<int16_t> wavSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return out;
}

TEST(AudioWAV, ThreeSamplesWithAndWithoutNormalisation) {
  auto plain = AudioWAV::data({0.5f, -2.0f, 1.0f}, 24000, false);
  ASSERT_TRUE(plain);
  // Sizes and rates are little-endian. Three samples take 6 data bytes, the RIFF size is 36 + 6 =
  // 42, and the byte rate is 24000 * 2 = 48000.
  const std::vector<uint8_t> header = {
      'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
      0xC0, 0x5D, 0, 0,   // 24000
      0x80, 0xBB, 0, 0,   // 48000
      2, 0, 16, 0, 'd', 'a', 't', 'a', 6, 0, 0, 0};
  ASSERT_EQ(plain->size(), 50u);
  EXPECT_EQ(std::vector<uint8_t>(plain->begin(), plain->begin() + 44), header);
  // Samples are clamped to [-1, 1], scaled by 32767 and truncated: 0.5 gives 16383.5 and so 16383,
  // and -2.0 is clamped to -1 and gives -32767.
  EXPECT_EQ(wavSamples(*plain), (std::vector<int16_t>{16383, -32767, 32767}));
  auto normalised = AudioWAV::data({0.5f, -2.0f, 1.0f}, 24000, true);
  ASSERT_TRUE(normalised);
  EXPECT_EQ(std::vector<uint8_t>(normalised->begin(), normalised->begin() + 44), header);
  // Normalising divides by the peak magnitude 2 before scaling: 0.25 * 32767 = 8191.75 becomes
  // 8191, and 1.0 becomes 0.5 and so 16383. Nothing is clipped, and the header stays the same.
  EXPECT_EQ(wavSamples(*normalised), (std::vector<int16_t>{8191, -32767, 16383}));
}

TEST(AudioWAV, EmptyInputAndEdgeSamples) {
  auto empty = AudioWAV::data({}, 16000, true);
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 44u);
  // With no data the RIFF size is just the 36 remaining header bytes, and the data size is 0.
  // Normalising an empty input must not fail for want of a peak.
  EXPECT_EQ((*empty)[4], 36);
  EXPECT_EQ((*empty)[40], 0);
  auto edges = AudioWAV::data({-1.0f, NAN, 0.0f}, 16000, false);
  // -1.0 maps to -32767, not -32768, because the scale is symmetric. NaN has a defined result too,
  // full positive scale.
  EXPECT_EQ(wavSamples(*edges), (std::vector<int16_t>{-32767, 32767, 0}));
  // The header stores the rate as an unsigned 32-bit number, at most 4294967295, so neither 5e9
  // nor a negative rate can be written.
  EXPECT_FALSE(AudioWAV::data({0.1f}, 5e9, false));
  EXPECT_FALSE(AudioWAV::data({0.1f}, -1, false));
}

}  // namespace
}  // namespace vantrel
