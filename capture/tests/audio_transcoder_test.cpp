/*
 * Exercises AudioTranscoder on real ALAC tracks written into a recording's own folder. The fixture
 * makes that folder before a test and removes it afterwards. A staged transcode puts its output
 * beside the sources under .transcodetmp names, so the tests judge success, refusal and cleanup by
 * listing the folder. Free disk space comes in through a callback, which lets a test set the
 * amount exactly on either side of the limit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "capture/tools/audio_transcoder.h"
#include "capture_test_support.h"
#include "library/model/recording_id.h"
#include "library/model/storage_locations.h"
#include "library/model/storage_usage.h"
#include "platform/media/audio_file_reader.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::media::AudioFileSettings;

class AudioTranscoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = makeRecordingID(platform::Date::fromUnixSeconds(1750000000));
    ASSERT_TRUE(createRecordingFolder(id_));
    folder_ = recordingFolderURL(id_);
  }
  void TearDown() override {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // teardown.
    std::error_code ignored;
    stdfs::remove_all(folder_, ignored);
  }
  // Reports 2^50 bytes free, so that the space check is not what decides the test.
  static AudioTranscoder::FreeSpace plenty() {
    return [](const stdfs::path&) { return std::optional<std::int64_t>(std::int64_t(1) << 50); };
  }

  std::string id_;
  stdfs::path folder_;
};

TEST(AacBitRateTest, FollowsTheTable) {
  EXPECT_EQ(AudioTranscoder::aacBitRate(1, 48000), 64000);
  // The rate is for the whole stream, not per channel: at 8000 Hz one channel gets 24000 and two
  // get 48000.
  EXPECT_EQ(AudioTranscoder::aacBitRate(1, 8000), 24000);
  EXPECT_EQ(AudioTranscoder::aacBitRate(2, 8000), 48000);
  EXPECT_EQ(AudioTranscoder::aacBitRate(3, 96000), 96000);  // every rate above the ceiling: the lowest
  EXPECT_EQ(AudioTranscoder::aacBitRate(1, 7000), 64000);   // nothing offered
  EXPECT_EQ(AudioTranscoder::aacBitRate(0, 48000), 64000);
}

TEST_F(AudioTranscoderTest, StereoMicBecomesMonoAacAtItsRate) {
  // sine() multiplies the frequency by the channel number, so the left is 200 Hz and the right 400
  // Hz. A downmix that kept one side alone would miss the mean by as much energy as the mean
  // itself has.
  testing::Channels stereo = testing::sine(44100, 2, 44100 * 2, 200);
  testing::writeTrack(folder_ / "mic.m4a", AudioFileSettings::alac(44100, 2), stereo);
  auto staged = AudioTranscoder::stageTranscode(id_, false, plenty());
  ASSERT_TRUE(staged) << staged.error().localizedDescription();
  EXPECT_EQ(staged->journal.audioCodec, "aac");
  EXPECT_NEAR(staged->journal.newMicDuration, 2.0, 1e-9);
  EXPECT_FALSE(staged->journal.newSpeakerDuration.has_value());
  EXPECT_FALSE(staged->speakerTempURL.has_value());
  EXPECT_EQ(staged->micTempURL, folder_ / "mic.transcodetmp.m4a");
  EXPECT_EQ(testing::fileNames(folder_), (std::vector<std::string>{"mic.m4a", "mic.transcodetmp.m4a"}));

  auto reader = platform::media::AudioFileReader::open(staged->micTempURL);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->fileFormat().codec, "aac");
  EXPECT_EQ((*reader)->fileFormat().sampleRate, 44100);
  EXPECT_EQ((*reader)->fileFormat().channelCount, 1u);
  const auto mono = testing::readTrack(staged->micTempURL)[0];
  double error = 0, energy = 0;
  // Leaves out the first 0.1 s (4410 frames) and the end of the 88200, where a lossy codec is
  // least exact. Samples are compared at equal indexes, so an encoder delay left in the file would
  // show as error too.
  for (std::size_t i = 4410; i < 80000; ++i) {
    const double mean = 0.5 * (stereo[0][i] + stereo[1][i]);
    error += std::pow(mono[i] - mean, 2);
    energy += mean * mean;
  }
  EXPECT_LT(error / energy, 0.01);

  AudioTranscoder::discardStaged(*staged);
  EXPECT_EQ(testing::fileNames(folder_), (std::vector<std::string>{"mic.m4a"}));
}

TEST_F(AudioTranscoderTest, BothTracksAndTheDiskReserve) {
  testing::writeTrack(folder_ / "mic.m4a", AudioFileSettings::alac(48000, 1), testing::sine(48000, 1, 48000));
  testing::writeTrack(folder_ / "speaker.m4a", AudioFileSettings::alac(48000, 1), testing::sine(48000, 1, 24000));
  // The space needed is the present size of the recording's audio plus a fixed reserve.
  const std::int64_t required = StorageUsage::audioBytes(id_) + AudioTranscoder::kDiskReserveBytes;
  std::optional<std::int64_t> free = required - 1;
  // Captures free by reference, so each later assignment changes what the next call is told.
  const auto space = [&](const stdfs::path&) { return free; };

  auto refused = AudioTranscoder::stageTranscode(id_, true, space);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(TranscodeError::insufficientDiskSpace(required, required - 1)));
  EXPECT_EQ(refused.error().localizedDescription(), "ディスク残量が不足しているため変換できませんでした");
  EXPECT_EQ(testing::fileNames(folder_), (std::vector<std::string>{"mic.m4a", "speaker.m4a"}));

  // The limit is inclusive: exactly the required amount is enough, one byte less was refused
  // above.
  free = required;
  auto staged = AudioTranscoder::stageTranscode(id_, true, space);
  ASSERT_TRUE(staged);
  EXPECT_NEAR(*staged->journal.newSpeakerDuration, 0.5, 1e-9);
  EXPECT_EQ(staged->journal.audioCodec, "aac");

  // An unknown amount of free space does not block the transcode. The files staged by the previous
  // call are still there, so this also shows that staging again over them works.
  free = std::nullopt;
  EXPECT_TRUE(AudioTranscoder::stageTranscode(id_, true, space));
  EXPECT_EQ(testing::fileNames(folder_), (std::vector<std::string>{"mic.m4a", "mic.transcodetmp.m4a", "speaker.m4a",
                                                                    "speaker.transcodetmp.m4a"}));
}

TEST_F(AudioTranscoderTest, FailuresLeaveNoTemporaryFile) {
  testing::writeTrack(folder_ / "mic.m4a", AudioFileSettings::alac(48000, 1), testing::sine(48000, 1, 48000));
  { std::FILE* f = std::fopen((folder_ / "speaker.m4a").c_str(), "w"); std::fputs("broken", f); std::fclose(f); }
  // The mic is readable and only the speaker is broken, so output already made for the mic must
  // not stay behind either.
  auto failed = AudioTranscoder::stageTranscode(id_, true, plenty());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(TranscodeError{TranscodeError::Code::sourceUnreadable}));
  EXPECT_EQ(testing::fileNames(folder_), (std::vector<std::string>{"mic.m4a", "speaker.m4a"}));

  stdfs::remove(folder_ / "mic.m4a");
  // The mic is required even when no speaker track is asked for.
  auto noMic = AudioTranscoder::stageTranscode(id_, false, plenty());
  ASSERT_FALSE(noMic);
  EXPECT_EQ(noMic.error().localizedDescription(), "変換元の音声を読み込めませんでした");
  EXPECT_EQ(testing::fileNames(folder_), (std::vector<std::string>{"speaker.m4a"}));
}

}  // namespace
}  // namespace ostrel
