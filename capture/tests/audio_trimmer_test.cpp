/*
 * Checks trimming in two layers: first the arithmetic of planTrim, newDuration and outputSettings,
 * then stageTrim on real tracks in a recording folder. A plan turns the kept part of the
 * recording's timeline into one range per track, each in that track's own time. Staging copies
 * those ranges into .trimtmp files and shifts the mute spans to match.
 */
#include <gtest/gtest.h>

#include "capture/tools/audio_trimmer.h"
#include "capture_test_support.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_id.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/media/audio_file_reader.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::media::AudioFileSettings;
using Range = AudioTrimmer::TimeRange;

// Timeline zero is the start of whichever track begins first, and a positive offset means the
// speaker begins later than the mic. With offset 3 and 5-20 kept, the speaker gives 5-3=2 to
// 20-3=17. With offset -4 the mic begins at 4, so 0-10 becomes -4 to 6, clamped to 0-6. The new
// offset is the distance between the two starts after the cut: keeping 1-20 at offset 3 leaves the
// speaker 3-1=2 s behind the mic.
TEST(AudioTrimmerPlanTest, RangesAndOffsets) {
  struct Case {
    const char* name;
    double offset, start, end;
    Range mic;
    // No range means that the speaker has nothing in the kept part; it is then dropped and has no
    // new offset.
    std::optional<Range> speaker;
    std::optional<double> newOffset;
  };
  const Case cases[] = {
      {"offset 3, keep 5-20", 3, 5, 20, {5, 20}, Range{2, 17}, 0.0},
      {"offset 3, keep 1-20", 3, 1, 20, {1, 20}, Range{0, 17}, 2.0},
      {"offset -4, keep 0-10", -4, 0, 10, {0, 6}, Range{0, 10}, -4.0},
      {"offset 30, keep 0-10", 30, 0, 10, {0, 10}, std::nullopt, std::nullopt},
      {"reversed", 3, 20, 5, {5, 20}, Range{2, 17}, 0.0},
      {"negative start", 0, -5, 10, {0, 10}, Range{0, 10}, 0.0},
      {"end beyond the longer track", 3, 10, 500, {10, 60}, Range{7, 60}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tracks are 60 s long, so an end of 500 is clamped to 60 in each track's own time.
    auto plan = AudioTrimmer::planTrim(c.start, c.end, c.offset, 60, 60);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->micRange, c.mic);
    EXPECT_EQ(plan->speakerRange, c.speaker);
    EXPECT_EQ(plan->newOffset, c.newOffset);
    EXPECT_EQ(plan->dropSpeaker, !c.speaker.has_value());
  }
}

TEST(AudioTrimmerPlanTest, MinimumKeptLengths) {
  // A speaker remnant of 0.04 s is dropped and one of 0.05 s is kept.
  EXPECT_TRUE(AudioTrimmer::planTrim(0, 10, 0, 20, 0.04)->dropSpeaker);
  EXPECT_FALSE(AudioTrimmer::planTrim(0, 10, 0, 20, 0.05)->dropSpeaker);
  // A mic remnant of the same 0.04 s fails the whole trim, as a recording cannot do without its
  // mic.
  auto tooShort = AudioTrimmer::planTrim(5, 5.04, 0, 20, std::nullopt);
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error(), TrimError::emptyResult);
  // Without a speaker the offset of 3 has no effect on the mic range, and dropSpeaker is set
  // although there was no track to drop.
  auto noSpeaker = AudioTrimmer::planTrim(2, 8, 3, 20, std::nullopt);
  ASSERT_TRUE(noSpeaker);
  EXPECT_EQ(noSpeaker->micRange, (Range{2, 8}));
  EXPECT_TRUE(noSpeaker->dropSpeaker);
  EXPECT_DOUBLE_EQ(AudioTrimmer::newDuration(6, std::nullopt, std::nullopt), 6);
  // The duration spans from the earliest start to the latest end. Here the speaker ends at
  // 0.5+1.5=2, level with the mic. In the next line it starts 1.5 s before a mic of 2 s, which
  // gives 1.5+2=3.5.
  EXPECT_DOUBLE_EQ(AudioTrimmer::newDuration(2, 1.5, 0.5), 2);
  EXPECT_DOUBLE_EQ(AudioTrimmer::newDuration(2, 3, -1.5), 3.5);
}

// The match is exact and case-sensitive; other text, the empty string included, gives 24-bit ALAC.
TEST(AudioTrimmerSettingsTest, CodecFollowsTheText) {
  const auto aac = AudioTrimmer::outputSettings("aac", 1, 48000);
  EXPECT_EQ(aac.codec, platform::media::AudioCodec::aac);
  EXPECT_EQ(aac.bitRate, 64000);
  for (const char* other : {"alac", "AAC", ""}) {
    const auto alac = AudioTrimmer::outputSettings(other, 2, 44100);
    EXPECT_EQ(alac.codec, platform::media::AudioCodec::alac);
    EXPECT_EQ(alac.bitDepth, 24);
    EXPECT_EQ(alac.channelCount, 2u);
  }
}

class AudioTrimmerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = makeRecordingID(platform::Date::fromUnixSeconds(1750000000));
    ASSERT_TRUE(createRecordingFolder(id_));
    folder_ = recordingFolderURL(id_);
    // 4 s of mic and 3 s of speaker at 16 kHz. The frequencies differ, so swapped tracks would
    // fail the sample comparison.
    mic_ = testing::sine(16000, 1, 64000, 300);
    speaker_ = testing::sine(16000, 1, 48000, 500);
    testing::writeTrack(folder_ / "mic.m4a", AudioFileSettings::alac(16000, 1), mic_);
    testing::writeTrack(folder_ / "speaker.m4a", AudioFileSettings::alac(16000, 1), speaker_);
  }
  void TearDown() override {
    std::error_code ignored;
    stdfs::remove_all(folder_, ignored);
  }
  // Stores the codec and mute spans that stageTrim does not take as arguments, so call it before
  // staging. A failed ASSERT in here leaves this helper only, not the calling test.
  void writeMeta(std::optional<std::string> codec, std::vector<MuteSpan> spans) {
    RecordingMeta meta;
    meta.id = id_;
    meta.title = "t";
    meta.status = "recorded";
    meta.audioCodec = std::move(codec);
    meta.muteSpans = std::move(spans);
    ASSERT_TRUE(writeRecordingMeta(meta));
  }

  std::string id_;
  stdfs::path folder_;
  testing::Channels mic_, speaker_;
};

TEST_F(AudioTrimmerTest, StagesBothTracksWithClippedMuteSpans) {
  // With 0.5-2.5 kept, the first span is cut to 1.0-2.5 and moved back by 0.5 to 0.5-2.0. The
  // other two begin after the kept part and vanish, the open-ended one included.
  writeMeta(std::nullopt, {MuteSpan{MuteSpan::Channel::mic, MuteKind::manual, 1.0, 3.0},
                           MuteSpan{MuteSpan::Channel::mic, MuteKind::meet, 3.5, std::nullopt},
                           MuteSpan{MuteSpan::Channel::speaker, MuteKind::manual, 2.8, 3.0}});
  auto staged = AudioTrimmer::stageTrim(id_, true, 0.5, 2.5, 1.0);
  ASSERT_TRUE(staged) << staged.error().localizedDescription();
  EXPECT_FALSE(staged->dropSpeaker);
  // The speaker began at 1.0 and the cut is at 0.5, so it now starts 0.5 s after the mic and gives
  // its first 1.5 s.
  EXPECT_DOUBLE_EQ(*staged->newOffset, 0.5);
  EXPECT_DOUBLE_EQ(staged->newMicDuration, 2.0);
  EXPECT_DOUBLE_EQ(*staged->newSpeakerDuration, 1.5);
  EXPECT_DOUBLE_EQ(staged->newDuration, 2.0);
  ASSERT_TRUE(staged->newMuteSpans.has_value());
  ASSERT_EQ(staged->newMuteSpans->size(), 1u);
  EXPECT_EQ(staged->newMuteSpans->front(), (MuteSpan{MuteSpan::Channel::mic, MuteKind::manual, 0.5, 2.0}));

  // Bit-exact copies of the kept frames, found where the plan says.
  const auto micCopy = testing::readTrack(folder_ / "mic.trimtmp.m4a")[0];
  const auto speakerCopy = testing::readTrack(folder_ / "speaker.trimtmp.m4a")[0];
  ASSERT_EQ(micCopy.size(), 32000u);
  ASSERT_EQ(speakerCopy.size(), 24000u);
  // The mic copy begins at frame 8000, which is 0.5 s at 16 kHz, while the speaker copy begins at
  // its frame 0. The tolerance leaves room for 24-bit rounding.
  EXPECT_TRUE(std::equal(micCopy.begin(), micCopy.end(), mic_[0].begin() + 8000,
                         [](float a, float b) { return std::abs(a - b) < 1e-6f; }));
  EXPECT_TRUE(std::equal(speakerCopy.begin(), speakerCopy.end(), speaker_[0].begin(),
                         [](float a, float b) { return std::abs(a - b) < 1e-6f; }));

  // Staging never commits: the journal is the caller's to write once the files are there.
  EXPECT_FALSE(stdfs::exists(folder_ / "trim.commit.json"));
  ASSERT_TRUE(writeTrimJournal(staged->journal(), id_));
  EXPECT_EQ(readTrimJournal(id_), staged->journal());
  AudioTrimmer::discardStaged(*staged);
  EXPECT_FALSE(stdfs::exists(folder_ / "mic.trimtmp.m4a"));
  EXPECT_FALSE(stdfs::exists(folder_ / "speaker.trimtmp.m4a"));
}

TEST_F(AudioTrimmerTest, AacRecordingsStayAacAndDroppedSpeakerLosesItsSpans) {
  writeMeta("aac", {MuteSpan{MuteSpan::Channel::speaker, MuteKind::manual, 0.0, 1.0}});
  // The speaker would start at 3.0, past the kept 0-0.5, so it is dropped. Its span goes with it,
  // and the result is no span list at all, not an empty one.
  auto staged = AudioTrimmer::stageTrim(id_, true, 0, 0.5, 3.0);
  ASSERT_TRUE(staged);
  EXPECT_TRUE(staged->dropSpeaker);
  EXPECT_FALSE(staged->newOffset.has_value());
  EXPECT_FALSE(staged->speakerTempURL.has_value());
  EXPECT_FALSE(staged->newMuteSpans.has_value());
  EXPECT_DOUBLE_EQ(staged->newDuration, staged->newMicDuration);
  auto reader = platform::media::AudioFileReader::open(staged->micTempURL);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->fileFormat().codec, "aac");
  // AAC codes in fixed blocks, yet the length must be exactly 0.5 s at 16 kHz, without padding.
  EXPECT_EQ((*reader)->length(), 8000);
  EXPECT_FALSE(stdfs::exists(folder_ / "speaker.trimtmp.m4a"));
}

TEST_F(AudioTrimmerTest, FailuresWriteNothingOrCleanUp) {
  auto tooShort = AudioTrimmer::stageTrim(id_, true, 1.0, 1.02, 0);
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error().localizedDescription(), "トリム範囲から音声を取り出せませんでした");

  { std::FILE* f = std::fopen((folder_ / "speaker.m4a").c_str(), "w"); std::fputs("broken", f); std::fclose(f); }
  // The mic is readable here, so a mic copy already staged must be removed when the speaker fails.
  // The listing comes after both failures and covers the short range too.
  EXPECT_FALSE(AudioTrimmer::stageTrim(id_, true, 0, 2, 0));
  EXPECT_EQ(testing::fileNames(folder_), (std::vector<std::string>{"mic.m4a", "speaker.m4a"}));
}

}  // namespace
}  // namespace ostrel
