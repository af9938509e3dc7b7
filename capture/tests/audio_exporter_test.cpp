/*
 * Exports recordings made in a temporary directory and checks the written audio, the errors and
 * the files left behind. Recordings and export destinations sit in separate folders, because a
 * destination inside the recordings folder is refused. The fixture tests write tracks, export one
 * with exportTo(), then decode the output or list the folder. The timeline, rate, track name and
 * file name helpers are called directly at the end, without files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "capture/tools/audio_exporter.h"
#include "capture_test_support.h"
#include "platform/media/audio_file_reader.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/testing/support/untouched_folder.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::media::AudioFileSettings;
using Track = AudioExporter::Track;

class AudioExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recordings_ = dir_.path() / "base" / "recordings";
    outside_ = dir_.path() / "exports";
    stdfs::create_directories(outside_);
  }
  stdfs::path folder(const std::string& id) const { return recordings_ / id; }
  // A null speaker leaves speaker.m4a out. When speaker is given, speakerSamples must be non-null
  // too, since it is dereferenced.
  void writeRecording(const std::string& id, const AudioFileSettings& mic, const testing::Channels& micSamples,
                      const AudioFileSettings* speaker = nullptr, const testing::Channels* speakerSamples = nullptr) {
    testing::writeTrack(folder(id) / "mic.m4a", mic, micSamples);
    if (speaker != nullptr) testing::writeTrack(folder(id) / "speaker.m4a", *speaker, *speakerSamples);
  }
  // The offset is in seconds and matters to a mix: a positive one delays the speaker, a negative
  // one delays the mic.
  platform::Result<AudioExporter::ExportResult, AudioToolError> exportTo(const std::string& id, Track track,
                                                                         const stdfs::path& destination,
                                                                         double offset = 0) {
    return AudioExporter::exportTrack(recordings_, id, track, destination, offset);
  }
  // Searching with rfind from position 0 can match at the start of the name and nowhere else, so a
  // name that merely contains the prefix further on does not count.
  bool leftoverTemporaryFiles(const stdfs::path& folder) const {
    for (const auto& name : testing::fileNames(folder)) {
      if (name.rfind(".ostrel-export-", 0) == 0) return true;
    }
    return false;
  }

  platform::testing::TemporaryDirectory dir_;
  stdfs::path recordings_;
  stdfs::path outside_;
};

TEST_F(AudioExporterTest, SingleTrackKeepsRateAndChannels) {
  const auto stereo = testing::sine(44100, 2, 44100);
  writeRecording("r1", AudioFileSettings::alac(44100, 2), stereo);
  auto result = exportTo("r1", Track::mic, outside_ / "mic.m4a");
  ASSERT_TRUE(result) << result.error().localizedDescription();
  EXPECT_EQ(result->url, outside_ / "mic.m4a");
  // 44100 frames at 44100 Hz last exactly one second.
  EXPECT_DOUBLE_EQ(result->duration, 1.0);
  EXPECT_EQ(result->sampleRate, 44100);
  EXPECT_EQ(result->channelCount, 2u);
  EXPECT_FALSE(result->truncated);
  const auto read = testing::readTrack(outside_ / "mic.m4a");
  ASSERT_EQ(read.size(), 2u);
  // Reads from the second channel, so losing it would show. ALAC is lossless, which is why so
  // small a tolerance can hold.
  EXPECT_NEAR(read[1][1234], stereo[1][1234], 1e-6);
  EXPECT_FALSE(leftoverTemporaryFiles(outside_));
}

TEST_F(AudioExporterTest, MixedPlacementFollowsTheSpeakerOffset) {
  struct Case {
    double offset;
    std::int64_t micStart;
    std::int64_t speakerStart;
  };
  const auto mic = AudioFileSettings::alac(48000, 1);
  writeRecording("mix", mic, testing::constant(1, 48000, 0.2f), &mic, new testing::Channels(testing::constant(2, 48000, 0.4f)));
  // At 48000 Hz an offset of 2.5 s puts the speaker at frame 120000 and makes the mix 168000
  // frames, or 3.5 s. An offset of -1.0 keeps the speaker at 0 and moves the mic to frame 48000,
  // for 96000 frames.
  for (const Case& c : {Case{2.5, 0, 120000}, Case{-1.0, 48000, 0}, Case{0.0, 0, 0}}) {
    SCOPED_TRACE(c.offset);
    const stdfs::path out = outside_ / "mixed.m4a";
    auto result = exportTo("mix", Track::mixed, out, c.offset);
    ASSERT_TRUE(result) << result.error().localizedDescription();
    EXPECT_EQ(result->channelCount, 1u);
    EXPECT_EQ(result->sampleRate, 48000);
    const std::int64_t total = std::max(c.micStart, c.speakerStart) + 48000;
    EXPECT_DOUBLE_EQ(result->duration, double(total) / 48000.0);
    const auto samples = testing::readTrack(out)[0];
    ASSERT_EQ(std::int64_t(samples.size()), total);
    for (std::int64_t i = 0; i < total; i += 1) {
      const bool micPlays = i >= c.micStart && i < c.micStart + 48000;
      const bool speakerPlays = i >= c.speakerStart && i < c.speakerStart + 48000;
      // Each source is halved before the sum: 0.2 gives 0.1, 0.4 gives 0.2, and 0.3 where both
      // play. With the 2.5 s offset neither plays from frame 48000 to 119999, so that gap must be
      // zero.
      const float expected = (micPlays ? 0.1f : 0.0f) + (speakerPlays ? 0.2f : 0.0f);
      ASSERT_NEAR(samples[std::size_t(i)], expected, 1e-6) << i;
    }
  }
}

TEST_F(AudioExporterTest, MixedUsesTheHigherRateAndClampsBelowOne) {
  const auto mic = AudioFileSettings::alac(44100, 1);
  const auto speaker = AudioFileSettings::alac(48000, 1);
  // 1 - 1/8388608 is about 0.99999988, so the two halved sources together come as close to full
  // scale as the clamp allows. The mic lasts 1 s and the speaker 2 s, which leaves a second half
  // with the speaker alone.
  const auto micSamples = testing::constant(1, 44100, 1.0f - 1.0f / 8388608.0f);
  const auto speakerSamples = testing::constant(1, 96000, 1.0f - 1.0f / 8388608.0f);
  writeRecording("rates", mic, micSamples, &speaker, &speakerSamples);
  auto result = exportTo("rates", Track::mixed, outside_ / "m.m4a");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->sampleRate, 48000);
  EXPECT_NEAR(result->duration, 2.0, 1e-9);
  const auto samples = testing::readTrack(outside_ / "m.m4a")[0];
  // Frame 24000 is at 0.5 s, where both sources play; frame 72000 is at 1.5 s, after the mic has
  // ended, so half of the speaker's level remains.
  EXPECT_FLOAT_EQ(samples[24000], 0.99999988f);
  EXPECT_NEAR(samples[72000], 0.5f, 1e-6);
}

TEST_F(AudioExporterTest, ResampledTrackKeepsItsTailInTheMix) {
  // The converter hands over its last samples together with the end of the stream, in a
  // chunk that can outgrow the block; they must still reach the mix.
  const auto mic = AudioFileSettings::alac(44100, 1);
  const auto speaker = AudioFileSettings::alac(48000, 1);
  const auto speakerSamples = testing::constant(1, 24000, 0.5f);
  // 88200 frames are exactly 2 s and become 96000 at 48000 Hz; the other two lengths do not
  // convert to a whole number of frames (94681 gives about 103054.1), so the stream ends at
  // different points within a block.
  for (std::int64_t micFrames : {88200, 94681, 97000}) {
    SCOPED_TRACE(micFrames);
    const std::string id = "tail" + std::to_string(micFrames);
    writeRecording(id, mic, testing::constant(1, micFrames, 0.5f), &speaker, &speakerSamples);
    auto result = exportTo(id, Track::mixed, outside_ / "tail.m4a");
    ASSERT_TRUE(result);
    // The allowed 0.001 s is 48 frames at 48000 Hz, so a lost block of any larger size fails here.
    EXPECT_NEAR(result->duration, double(micFrames) / 44100.0, 0.001);
    const auto samples = testing::readTrack(outside_ / "tail.m4a")[0];
    // The speaker lasts only 0.5 s, so near the end the mic plays alone and 0.5 is halved to 0.25.
    // 200 frames from the end is about 4 ms.
    EXPECT_NEAR(samples[samples.size() - 200], 0.25f, 0.01);
  }
}

// Without a speaker track a mix is an error; it does not fall back to the mic alone.
TEST_F(AudioExporterTest, SpeakerAndMixedNeedTheSpeakerTrack) {
  writeRecording("solo", AudioFileSettings::alac(48000, 1), testing::constant(1, 4800, 0.1f));
  for (Track track : {Track::speaker, Track::mixed}) {
    auto result = exportTo("solo", track, outside_ / "x.m4a");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ExportError::speakerUnavailable));
    EXPECT_EQ(result.error().localizedDescription(), "この録音にはシステム音声が含まれていないため書き出せません");
  }
  EXPECT_FALSE(stdfs::exists(outside_ / "x.m4a"));
}

// A track that is a link, or a recording folder that is one, leads out of the data folder: no
// export opens what it names, and each is refused as a track that cannot be read.
TEST_F(AudioExporterTest, ATrackReachedThroughALinkIsNeitherOpenedNorExported) {
  const auto mic = AudioFileSettings::alac(48000, 1);
  const auto samples = testing::constant(1, 4800, 0.1f);
  // Holds the real tracks that the links lead to, and later reports whether anything in it was
  // touched.
  platform::testing::UntouchedFolder elsewhere(dir_.path() / "elsewhere");
  testing::writeTrack(elsewhere.root() / "whole" / "mic.m4a", mic, samples);
  testing::writeTrack(elsewhere.root() / "whole" / "speaker.m4a", mic, samples);
  writeRecording("linkedSpeaker", mic, samples);
  stdfs::create_symlink(elsewhere.root() / "whole" / "speaker.m4a", folder("linkedSpeaker") / "speaker.m4a");
  writeRecording("linkedMic", mic, samples, &mic, &samples);
  // create_symlink fails if the name already exists, so the real mic track has to go first.
  stdfs::remove(folder("linkedMic") / "mic.m4a");
  stdfs::create_symlink(elsewhere.root() / "whole" / "mic.m4a", folder("linkedMic") / "mic.m4a");
  // Here the folder is the link and the tracks inside it are regular files, so looking at the
  // track's own name alone would not reveal it.
  stdfs::create_directory_symlink(elsewhere.root() / "whole", folder("linkedFolder"));
  // Sealing comes after the last write into this folder, so that the setup itself is not counted
  // as a touch.
  elsewhere.seal();

  struct Case {
    const char* id;
    Track track;
  };
  // The mixed cases for linkedSpeaker and linkedMic pair one real track with one linked track; a
  // single linked source is enough to refuse the whole mix.
  for (const Case& c : {Case{"linkedSpeaker", Track::speaker}, Case{"linkedSpeaker", Track::mixed},
                        Case{"linkedMic", Track::mic}, Case{"linkedMic", Track::mixed},
                        Case{"linkedFolder", Track::mic}, Case{"linkedFolder", Track::speaker},
                        Case{"linkedFolder", Track::mixed}}) {
    SCOPED_TRACE(std::string(c.id) + " " + AudioExporter::rawValue(c.track));
    auto result = exportTo(c.id, c.track, outside_ / "x.m4a");
    ASSERT_FALSE(result);
    // A linked speaker track is unreadable, not speakerUnavailable, which is the error for a
    // recording that has no such file.
    EXPECT_TRUE(result.error().is(ExportError::sourceUnreadable)) << result.error().technicalDescription();
  }
  EXPECT_FALSE(stdfs::exists(outside_ / "x.m4a"));
  EXPECT_EQ(elsewhere.touches(), std::vector<std::string>{});
  // The recording's own track still exports.
  EXPECT_TRUE(exportTo("linkedSpeaker", Track::mic, outside_ / "own.m4a"));
}

TEST_F(AudioExporterTest, RefusedDestinationsLeaveNothingBehind) {
  const auto mic = AudioFileSettings::alac(48000, 1);
  const auto samples = testing::constant(1, 4800, 0.1f);
  writeRecording("r1", mic, samples, &mic, &samples);
  writeRecording("r2", mic, samples);
  const stdfs::path own = folder("r1") / "mic.m4a";
  const auto before = stdfs::file_size(own);
  stdfs::create_symlink(own, outside_ / "link.m4a");
  // A hard link is a second name for the same file and resolves to no other path, so comparing
  // paths cannot detect it; the identity of the file has to be compared.
  ASSERT_EQ(::link(own.c_str(), (outside_ / "hard.m4a").c_str()), 0);

  // Covers the source itself, a symbolic and a hard link to it, another recording's folder, the
  // recordings folder itself, and a path that reaches r2 through "..", whose "sub" part does not
  // exist.
  const stdfs::path destinations[] = {own, outside_ / "link.m4a", outside_ / "hard.m4a", folder("r2") / "out.m4a",
                                      recordings_ / "new.m4a", recordings_ / "sub" / ".." / "r2" / "x.m4a"};
  for (Track track : AudioExporter::allTracks) {
    for (const stdfs::path& destination : destinations) {
      SCOPED_TRACE(std::string(AudioExporter::rawValue(track)) + " " + destination.string());
      // A hard link to mic.m4a is only the same file as a source of the mic and mixed exports.
      if (track == Track::speaker && destination == outside_ / "hard.m4a") continue;
      auto result = exportTo("r1", track, destination);
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is(ExportError::destinationIsSource));
    }
  }
  // An unchanged size and the same listings show that a refused export neither overwrote the
  // source nor left a new or temporary file in these folders.
  EXPECT_EQ(stdfs::file_size(own), before);
  EXPECT_EQ(testing::fileNames(folder("r1")), (std::vector<std::string>{"mic.m4a", "speaker.m4a"}));
  EXPECT_EQ(testing::fileNames(folder("r2")), (std::vector<std::string>{"mic.m4a"}));
  EXPECT_EQ(testing::fileNames(outside_), (std::vector<std::string>{"hard.m4a", "link.m4a"}));
}

TEST_F(AudioExporterTest, ExistingDestinationIsReplaced) {
  writeRecording("r1", AudioFileSettings::alac(48000, 1), testing::constant(1, 9600, 0.1f));
  const stdfs::path destination = outside_ / "keep.m4a";
  { std::FILE* f = std::fopen(destination.c_str(), "w"); std::fputs("old content", f); std::fclose(f); }
  auto result = exportTo("r1", Track::mic, destination);
  ASSERT_TRUE(result);
  EXPECT_DOUBLE_EQ(result->duration, 0.2);
  // Nothing but the destination remains, so no temporary file is left beside it. 9600 frames at
  // 48000 Hz are 0.2 s, which shows that the old text was replaced.
  EXPECT_EQ(testing::fileNames(outside_), (std::vector<std::string>{"keep.m4a"}));
  EXPECT_EQ(testing::readTrack(destination)[0].size(), 9600u);
}

TEST_F(AudioExporterTest, UnreadableSourcesAndTimelines) {
  stdfs::create_directories(folder("bad"));
  { std::FILE* f = std::fopen((folder("bad") / "mic.m4a").c_str(), "w"); std::fputs("garbage", f); std::fclose(f); }
  auto unreadable = exportTo("bad", Track::mic, outside_ / "a.m4a");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is(ExportError::sourceUnreadable));
  // A recording that does not exist gives the same error as a track that holds garbage.
  auto missing = exportTo("nothing", Track::mic, outside_ / "a.m4a");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ExportError::sourceUnreadable));

  const auto mic = AudioFileSettings::alac(48000, 1);
  const auto samples = testing::constant(1, 4800, 0.1f);
  writeRecording("far", mic, samples, &mic, &samples);
  // The speaker would start at 86400 s and end 0.1 s later, past the longest timeline that is
  // accepted.
  auto far = exportTo("far", Track::mixed, outside_ / "far.m4a", 86400.0);
  ASSERT_FALSE(far);
  EXPECT_TRUE(far.error().is(ExportError::invalidTimeline));
  EXPECT_EQ(far.error().localizedDescription(), "録音の時刻情報が不正なため書き出せません");
  EXPECT_FALSE(leftoverTemporaryFiles(outside_));
  EXPECT_TRUE(testing::fileNames(outside_).empty());
}

TEST(AudioExporterTimelineTest, Rules) {
  // The arguments are the offset, the mic and speaker durations in seconds, and the rate. The mic
  // ends at 10 and the speaker at 2.5 + 3 = 5.5, so the total is the later end, 10.
  auto timeline = AudioExporter::mixTimeline(2.5, 10, 3, 48000);
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->speakerStart, 2.5);
  EXPECT_EQ(timeline->micStart, 0);
  EXPECT_EQ(timeline->total, 10);
  // An offset that is not a number, an empty mic track and a rate as low as 7000 each give no
  // timeline.
  EXPECT_FALSE(AudioExporter::mixTimeline(std::nan(""), 1, 1, 48000));
  EXPECT_FALSE(AudioExporter::mixTimeline(0, 0, 1, 48000));
  EXPECT_FALSE(AudioExporter::mixTimeline(0, 1, 1, 7000));
  // The limit applies to the total. With -86399 the mic starts at 86399 and ends at 86400, which
  // is still accepted; with -86399.5 it ends at 86400.5, which is not.
  EXPECT_TRUE(AudioExporter::mixTimeline(-86399, 1, 1, 48000));
  EXPECT_FALSE(AudioExporter::mixTimeline(-86399.5, 1, 1, 48000));
  // A rate out of range refuses the pair even though the other rate is usable.
  EXPECT_FALSE(AudioExporter::mixOutputRate(48000, 400000));
  EXPECT_EQ(AudioExporter::mixOutputRate(44100, 48000).value(), 48000);
}

TEST(AudioExporterTracksTest, RawValues) {
  for (Track track : AudioExporter::allTracks) {
    // The two conversions must be inverses, so a track added to allTracks needs a name in both
    // directions.
    EXPECT_EQ(AudioExporter::trackFromRawValue(AudioExporter::rawValue(track)), track);
  }
  EXPECT_FALSE(AudioExporter::trackFromRawValue("both").has_value());
}

TEST(SanitizedFileNameTest, Table) {
  struct Case {
    const char* title;
    // Counted in UTF-8 bytes, not characters: the two characters of "会議" take 6 bytes, so a limit
    // of 4 keeps one of them.
    int maxLength;
    const char* expected;
  };
  // Separators become "-", runs of whitespace and control characters become one space, and
  // punctuation at the ends is trimmed, which can leave nothing. A cut never splits a character
  // from its accent: "e" with a combining accent is 3 bytes, so a limit of 2 gives an empty name
  // and a limit of 3 keeps it whole.
  const Case cases[] = {
      {"a/b:c", 120, "a-b-c"},
      {"  会議\t\tメモ  ", 120, "会議 メモ"},
      {"...議事録...", 120, "議事録"},
      {"!!!", 120, ""},
      {"会議", 4, "会"},
      {"会議", 0, ""},
      {"", 120, ""},
      {"a\n\x01\n b", 120, "a b"},
      {"-- . --", 120, ""},
      {"e\xCC\x81t\xC3\xA9", 2, ""},
      {"e\xCC\x81t\xC3\xA9", 3, "e\xCC\x81"},
      {"plan. ", 120, "plan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudioExporter::sanitizedFileName(c.title, c.maxLength), c.expected) << c.title << " / " << c.maxLength;
  }
}

}  // namespace
}  // namespace ostrel
