/*
 * Runs the offline echo canceller over real files: each test writes a microphone and a speaker
 * track as ALAC, calls OfflineAEC::process and judges the outcome and the file left at the output
 * path. One speech track is synthesized for the whole suite and shared, while every test writes
 * into a temporary directory of its own. The tests cover alignment by the speaker offset, the
 * length and rate of the output, refused inputs and cancellation. After a refusal or a
 * cancellation the output path must not exist.
 */
#include "capture/offline_aec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "capture/tests/capture_test_support.h"
#include "capture/tests/speech_fixture.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_file_settings.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using platform::media::AudioFileSettings;
using OfflineAEC::OfflineAECError;

constexpr int kOfflineAecRate = 48000;

class OfflineAECTest : public ::testing::Test {
 protected:
  // The speech comes from outside programs, so it is made once and kept in memory. The tests share
  // these samples and must leave them unchanged.
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TemporaryDirectory();
    speech_ = testing::speech(folder_->path(), "far",
                              "Let us go through the numbers for this month. Sales went up in the north and "
                              "stayed flat in the south, and the new product line is ahead of plan.",
                              "en");
  }
  // The folder is held by a raw pointer, so its destructor runs only if it is deleted here.
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // Writes one mono track into the test's own directory. A name used again within a test gives the
  // same path, as happens in the loop over offsets.
  std::filesystem::path write(const std::string& name, const std::vector<float>& samples, int rate = kOfflineAecRate) {
    const auto path = dir_.path() / name;
    testing::writeTrack(path, AudioFileSettings::alac(rate, 1, 24), {samples});
    return path;
  }

  static platform::testing::TemporaryDirectory* folder_;
  static std::vector<float> speech_;
  platform::testing::TemporaryDirectory dir_;
};

platform::testing::TemporaryDirectory* OfflineAECTest::folder_ = nullptr;
std::vector<float> OfflineAECTest::speech_;

// The microphone hears the speaker track 60 ms after it plays, at 0.3, on a timeline
// where the speaker track starts `offset` seconds after the microphone track.
std::vector<float> echoOf(const std::vector<float>& speaker, double offset, size_t length) {
  std::vector<float> mic(length, 0.0f);
  // With offset 1.5 the shift is 74880 frames, so mic[74880] is the first to hear speaker[0]; with
  // -1.0 it is -45120, so mic[0] already hears speaker[45120]. Rounding matters because 0.06 has
  // no exact binary form and a plain cast could lose a frame.
  const auto shift = std::int64_t(std::llround((offset + 0.06) * kOfflineAecRate));
  for (size_t i = 0; i < length; ++i) {
    const std::int64_t source = std::int64_t(i) - shift;
    // Where the speaker has no sample the microphone stays silent: at the start for a positive
    // shift, at the end for a negative one.
    if (source >= 0 && source < std::int64_t(speaker.size())) mic[i] = 0.3f * speaker[size_t(source)];
  }
  return mic;
}

TEST_F(OfflineAECTest, HonoursPositiveAndNegativeSpeakerOffsets) {
  // For offset 1.5 the measurement below starts at 4.5 s, so more than 8 s of speech leaves over
  // 3.5 s to measure.
  ASSERT_GT(speech_.size(), size_t(8 * kOfflineAecRate));
  struct Case {
    double offset;
  };
  for (const Case c : {Case{1.5}, Case{-1.0}}) {
    const size_t length = speech_.size();
    const auto mic = echoOf(speech_, c.offset, length);
    const auto micPath = write("mic.m4a", mic);
    const auto speakerPath = write("speaker.m4a", speech_);
    const auto outPath = dir_.path() / "clean.m4a";

    auto honoured = OfflineAEC::process(micPath, speakerPath, outPath, c.offset);
    ASSERT_TRUE(honoured) << honoured.error().description();
    EXPECT_EQ(honoured->rate, kOfflineAecRate);
    EXPECT_EQ(honoured->frames, std::int64_t(length));
    const auto clean = testing::readTrack(outPath)[0];
    ASSERT_EQ(clean.size(), length);
    // Skips the time before the speaker starts, and 3 s more in which the canceller adapts: 72000
    // + 144000 = 216000 for offset 1.5, and 144000 for -1.0, where max() keeps the negative value
    // out of the unsigned cast.
    const size_t from = size_t(std::max(0.0, c.offset) * kOfflineAecRate) + 3 * kOfflineAecRate;
    // The microphone holds nothing but echo, so all the energy lost is echo removed. 20 dB means
    // that at most a hundredth of it is left.
    const double reduction = testing::energyRatioDb(mic, clean, from, length);
    EXPECT_GE(reduction, 20.0) << "offset " << c.offset;

    // The same tracks with the offset left out: the canceller cannot line them up.
    auto ignored = OfflineAEC::process(micPath, speakerPath, outPath, 0.0);
    ASSERT_TRUE(ignored);
    // The second run wrote to the same path, so `clean` had to be read into memory before it.
    const auto misaligned = testing::readTrack(outPath)[0];
    const double misalignedReduction = testing::energyRatioDb(mic, misaligned, from, length);
    EXPECT_LT(misalignedReduction, reduction - 10) << "offset " << c.offset;
    // The offset times ten becomes part of the key, 15 or -10, so the two cases do not overwrite
    // each other's figures.
    RecordProperty("reductionDb" + std::to_string(int(c.offset * 10)), std::to_string(reduction));
    RecordProperty("misalignedDb" + std::to_string(int(c.offset * 10)), std::to_string(misalignedReduction));
  }
}

TEST_F(OfflineAECTest, OutputKeepsTheMicrophoneLength) {
  // 1.005 s: one full chunk and a last block of 240 frames padded for processing.
  std::vector<float> mic(48240);
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = 0.1f * std::sin(float(i) * 0.01f);
  const auto micPath = write("mic.m4a", mic);
  // Half a second of speaker against a microphone of about one second: the output length cannot
  // have come from the speaker track.
  const auto speakerPath = write("speaker.m4a", std::vector<float>(speech_.begin(), speech_.begin() + 24000));
  const auto outPath = dir_.path() / "clean.m4a";
  auto outcome = OfflineAEC::process(micPath, speakerPath, outPath, 0.0);
  ASSERT_TRUE(outcome) << outcome.error().description();
  EXPECT_EQ(outcome->frames, 48240);
  EXPECT_EQ(testing::readTrack(outPath)[0].size(), 48240u);
  // Read once by the microphone's pass: its frames are stored whole, quicker to write and read
  // than predicted ones (a smooth tone like this one would take far fewer bytes).
  EXPECT_GE(std::filesystem::file_size(outPath), 48240u * 3);

  // A microphone track at 44.1 kHz is processed and written at 48 kHz.
  const auto mic44 = write("mic44.m4a", std::vector<float>(44100, 0.05f), 44100);
  auto resampled = OfflineAEC::process(mic44, speakerPath, outPath, 0.2);
  ASSERT_TRUE(resampled) << resampled.error().description();
  EXPECT_EQ(resampled->rate, 48000);
  auto reader = platform::media::AudioFileReader::open(outPath);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->fileFormat().sampleRate, 48000);
  EXPECT_EQ((*reader)->fileFormat().channelCount, 1u);
  // 44100 frames at 44.1 kHz last one second, which is 48000 frames at 48 kHz; the tolerance
  // allows for the resampler's edges. The count reported by process must still match the file
  // exactly.
  EXPECT_NEAR(double((*reader)->length()), 48000, 100);
  EXPECT_EQ((*reader)->length(), resampled->frames);
}

TEST_F(OfflineAECTest, RefusedInputsLeaveNoOutput) {
  const auto micPath = write("mic.m4a", std::vector<float>(48000, 0.1f));       // 1 s
  const auto speakerPath = write("speaker.m4a", std::vector<float>(72000, 0.1f));  // 1.5 s
  const auto outPath = dir_.path() / "clean.m4a";
  struct Case {
    std::filesystem::path mic;
    std::filesystem::path speaker;
    double offset;
    OfflineAECError expected;
  };
  // The microphone lasts 1 s and the speaker 1.5 s. At 1.0 the speaker starts just as the
  // microphone ends, and at -2.0 it ends 0.5 s before the microphone starts, so neither overlaps.
  // A missing speaker file is reported as an offset out of range, a missing microphone file as
  // unreadable.
  const Case cases[] = {
      {micPath, speakerPath, 1.0, OfflineAECError::offsetOutOfRange},
      {micPath, speakerPath, -2.0, OfflineAECError::offsetOutOfRange},
      {micPath, speakerPath, std::nan(""), OfflineAECError::offsetOutOfRange},
      {micPath, dir_.path() / "missing.m4a", 0.0, OfflineAECError::offsetOutOfRange},
      {dir_.path() / "missing.m4a", speakerPath, 0.0, OfflineAECError::micUnreadable},
  };
  for (const auto& c : cases) {
    // An older file is put at the output path first, so the check below shows that a refusal
    // removes it, not merely that nothing was written.
    testing::writeTrack(outPath, AudioFileSettings::alac(kOfflineAecRate, 1, 24), {std::vector<float>(10, 0)});
    auto outcome = OfflineAEC::process(c.mic, c.speaker, outPath, c.offset);
    ASSERT_FALSE(outcome) << c.offset;
    EXPECT_EQ(outcome.error().kind, OfflineAEC::Failure::Kind::aec);
    EXPECT_EQ(outcome.error().aecError, c.expected) << outcome.error().description();
    EXPECT_FALSE(std::filesystem::exists(outPath));
  }
}

TEST_F(OfflineAECTest, CancellationStopsThePassAndRemovesTheOutput) {
  const auto micPath = write("mic.m4a", std::vector<float>(96000, 0.1f));
  const auto speakerPath = write("speaker.m4a", std::vector<float>(96000, 0.1f));
  const auto outPath = dir_.path() / "clean.m4a";
  platform::CancellationSource source;
  // Cancelled before the pass begins, so the result does not depend on timing.
  source.cancel();
  auto outcome = OfflineAEC::process(micPath, speakerPath, outPath, 0.0, source.token());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, OfflineAEC::Failure::Kind::cancelled);
  EXPECT_FALSE(std::filesystem::exists(outPath));
}

}  // namespace
}  // namespace ostrel
