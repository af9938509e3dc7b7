/*
 * Exercises the joining of a source recording onto the end of a target one. Most tests write short
 * constant-level tracks, metadata and transcripts into two recording folders, call stage, and
 * inspect the temporary files and the journal it returns. Staging only prepares: the journal
 * describes the values the target is to take, and discard removes the temporary files again. The
 * rules for spans, transcripts, event links, notes and formats are also tested as static functions
 * without audio. The last test kills a staging process to show that the target's own files are
 * untouched until the commit.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_merger.h"
#include "library/tests/library_test_support.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/testing/media_test_support.h"

namespace ostrel {
namespace {

namespace media = platform::media;
namespace files = recording_files;
using platform::json::Json;
using Channel = MuteSpan::Channel;

const std::string kTarget = "20250601-090000-TTTT";
const std::string kSource = "20250601-100000-SSSS";

class RecordingMergerTest : public testing::LibraryFolderTest {
 protected:
  void SetUp() override {
    ensureStorageDirectories();
    ASSERT_TRUE(createRecordingFolder(kTarget));
    ASSERT_TRUE(createRecordingFolder(kSource));
  }

  // Each entry in levels becomes one channel holding that constant value. A sample read from the
  // merged file therefore shows which track it came from, or that it is silence.
  static void writeTrack(const std::string& id, const char* name, double seconds, double rate = 8000,
                         std::vector<float> levels = {0.25f}) {
    auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    media::testing::Channels samples;
    for (float level : levels) samples.emplace_back(frames, level);
    media::testing::writeFile(recordingFileURL(id, name),
                              media::AudioFileSettings::alac(rate, static_cast<std::uint32_t>(levels.size()), 16),
                              samples);
  }
  static void writeMeta(const std::string& id, const std::function<void(RecordingMeta&)>& change = {}) {
    RecordingMeta meta;
    meta.id = id;
    meta.title = "定例";
    meta.createdAt = platform::Date::fromUnixSeconds(1748768400);
    meta.status = "recorded";
    if (change) change(meta);
    ASSERT_TRUE(writeRecordingMeta(meta));
  }
  // Dereferences the duration unchecked, so the path must name a readable audio file.
  static double seconds(const std::filesystem::path& path) { return *RecordingMerger::audioDuration(path); }
  // The document always has a labelSource, so the merge tests can see whether it is dropped.
  static Json transcript(std::vector<Json> segments, bool partial = false) {
    return Json{{"version", 4}, {"locale", "ja-JP"}, {"segments", segments}, {"partial", partial},
                {"startedAtSeconds", 0.5}, {"labelSource", "diarization"}};
  }
  static Json segment(double start, double end, const char* text) {
    return Json{{"startSeconds", start}, {"endSeconds", end}, {"channel", "mic"}, {"text", text}};
  }
  static std::string fileBytes(const std::filesystem::path& path) { return readText(path); }
};

TEST_F(RecordingMergerTest, BothSystemTracksAreJoinedWithTheGap) {
  // With 2 + 0.5 - 0.2 = 2.3, a target speaker track of 1.5 s needs a gap of 0.8 s, while one of
  // 2.5 s would need -0.2 s and gets none.
  struct Case {
    double targetSpeaker;
    double gap;
  };
  // P = 2, S's offset 0.5, T's offset 0.2: G = 2 + 0.5 - 0.2 - D, never below 0.
  for (const auto& c : {Case{1.5, 0.8}, Case{2.5, 0.0}}) {
    writeTrack(kTarget, files::kMic, 2);
    writeTrack(kSource, files::kMic, 1);
    writeTrack(kTarget, files::kSpeaker, c.targetSpeaker);
    writeTrack(kSource, files::kSpeaker, 1);
    writeMeta(kTarget, [](RecordingMeta& m) { m.speakerOffsetSeconds = 0.2; });
    writeMeta(kSource, [](RecordingMeta& m) { m.speakerOffsetSeconds = 0.5; });
    auto staged = RecordingMerger::stage(kTarget, kSource);
    ASSERT_TRUE(staged) << staged.error().description;
    const auto& journal = staged->journal;
    EXPECT_EQ(journal.sourceID, kSource);
    EXPECT_NEAR(journal.newMicDuration, 3, 1e-6);
    // The merged speaker track still begins with the target's, so it keeps the target's offset. In
    // the first case the source part then starts at 0.2 + 1.5 + 0.8 = 2.5 s, which is the 2 s of
    // target microphone plus the source's own 0.5 s offset.
    EXPECT_EQ(journal.newSpeakerOffset, 0.2);
    EXPECT_FALSE(journal.dropSpeaker);
    ASSERT_TRUE(staged->speakerTempURL);
    EXPECT_EQ(*staged->speakerTempURL, recordingFileURL(kTarget, files::kSpeakerMergeTemp));
    // The totals are 1.5 + 0.8 + 1 = 3.3 s and 2.5 + 0 + 1 = 3.5 s.
    EXPECT_NEAR(*journal.newSpeakerDuration, c.targetSpeaker + c.gap + 1, 1e-3) << c.targetSpeaker;
    EXPECT_NEAR(seconds(*staged->speakerTempURL), *journal.newSpeakerDuration, 1e-9);
    // The gap is silence between the two tracks.
    auto merged = media::testing::readFile(*staged->speakerTempURL);
    // Samples the middle of the gap: (1.5 + 0.4) * 8000 is frame 15200.
    if (c.gap > 0) { EXPECT_EQ(merged[0][static_cast<std::size_t>((c.targetSpeaker + c.gap / 2) * 8000)], 0.0f); }
    EXPECT_NEAR(merged[0][static_cast<std::size_t>((c.targetSpeaker + c.gap + 0.5) * 8000)], 0.25f, 1e-3);
    // Neither metadata names a codec, so the journal leaves it unset instead of recording the one
    // used for writing.
    EXPECT_EQ(journal.newAudioCodec, std::nullopt);
    RecordingMerger::discard(*staged);
    EXPECT_FALSE(std::filesystem::exists(staged->micTempURL));
    EXPECT_FALSE(std::filesystem::exists(*staged->speakerTempURL));
  }
}

TEST_F(RecordingMergerTest, OneOrNoSystemTrack) {
  writeTrack(kTarget, files::kMic, 2);
  writeTrack(kSource, files::kMic, 1);
  writeTrack(kSource, files::kSpeaker, 1, 8000, {0.5f});
  writeMeta(kTarget, [](RecordingMeta& m) { m.speakerOffsetSeconds = 0.2; });
  writeMeta(kSource, [](RecordingMeta& m) { m.speakerOffsetSeconds = 0.5; });
  auto onlySource = RecordingMerger::stage(kTarget, kSource);
  ASSERT_TRUE(onlySource);
  ASSERT_TRUE(onlySource->speakerTempURL);
  // With nothing to join, the source's track is taken over byte for byte, without another
  // encoding.
  EXPECT_EQ(fileBytes(*onlySource->speakerTempURL), fileBytes(recordingFileURL(kSource, files::kSpeaker)));
  // The copied track starts 0.5 s into the source, which itself begins after 2 s of target
  // microphone, hence 2.5.
  EXPECT_NEAR(*onlySource->journal.newSpeakerOffset, 2.5, 1e-6);
  EXPECT_NEAR(*onlySource->journal.newSpeakerDuration, 1, 1e-9);
  EXPECT_FALSE(onlySource->journal.dropSpeaker);
  RecordingMerger::discard(*onlySource);

  // Moving the file reverses the case: the same track now belongs to the target and the source has
  // none.
  std::filesystem::rename(recordingFileURL(kSource, files::kSpeaker), recordingFileURL(kTarget, files::kSpeaker));
  auto onlyTarget = RecordingMerger::stage(kTarget, kSource);
  ASSERT_TRUE(onlyTarget);
  // The target's speaker track can stay where it is, so no temporary file is made. The absent
  // duration in the journal goes with that unchanged track.
  EXPECT_FALSE(onlyTarget->speakerTempURL);
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kTarget, files::kSpeakerMergeTemp)));
  EXPECT_EQ(onlyTarget->journal.newSpeakerOffset, 0.2);
  EXPECT_EQ(onlyTarget->journal.newSpeakerDuration, std::nullopt);
  EXPECT_FALSE(onlyTarget->journal.dropSpeaker);
  RecordingMerger::discard(*onlyTarget);

  std::filesystem::remove(recordingFileURL(kTarget, files::kSpeaker));
  auto neither = RecordingMerger::stage(kTarget, kSource);
  ASSERT_TRUE(neither);
  // Both metadata files still hold speaker offsets, but without a track these mean nothing, so the
  // journal clears the offset and asks for the speaker to be dropped.
  EXPECT_TRUE(neither->journal.dropSpeaker);
  EXPECT_EQ(neither->journal.newSpeakerOffset, std::nullopt);
  EXPECT_FALSE(neither->speakerTempURL);
}

TEST_F(RecordingMergerTest, MixedRatesAndChannelsGiveTheHigherRateInMono) {
  writeTrack(kTarget, files::kMic, 1, 44100);
  // The higher rate and the larger channel count both sit in the source, which shows that the two
  // properties are decided separately: the rate goes up to 48000 and the channels go down to one.
  writeTrack(kSource, files::kMic, 1, 48000, {0.4f, 0.2f});
  auto staged = RecordingMerger::stage(kTarget, kSource);
  ASSERT_TRUE(staged) << staged.error().description;
  auto reader = std::move(media::AudioFileReader::open(staged->micTempURL)).value();
  EXPECT_EQ(reader->fileFormat().sampleRate, 48000);
  EXPECT_EQ(reader->fileFormat().channelCount, 1u);
  EXPECT_EQ(reader->fileFormat().codec, "alac");
  // The tolerance of 2 ms leaves room for the resampling of the 44100 Hz track.
  EXPECT_NEAR(staged->journal.newMicDuration, 2, 2e-3);
  auto samples = media::testing::readFile(staged->micTempURL);
  // Frame 24000 is 0.5 s into the target part. The later index is 1.5 s, inside the source part,
  // where (0.4 + 0.2) / 2 = 0.3.
  EXPECT_NEAR(samples[0][24000], 0.25f, 2e-3);
  // The stereo source is folded by averaging its channels.
  EXPECT_NEAR(samples[0][48000 + 24000], 0.3f, 2e-3);
}

TEST_F(RecordingMergerTest, AacWhenEitherRecordingIsAac) {
  writeTrack(kTarget, files::kMic, 1);
  writeTrack(kSource, files::kMic, 1);
  // Only the metadata says AAC; the tracks on disk are ALAC. The output codec therefore follows
  // the recorded setting and not the input files.
  writeMeta(kTarget, [](RecordingMeta& m) { m.audioCodec = "aac"; });
  auto staged = RecordingMerger::stage(kTarget, kSource);
  ASSERT_TRUE(staged) << staged.error().description;
  EXPECT_EQ(staged->journal.newAudioCodec, "aac");
  EXPECT_EQ(std::move(media::AudioFileReader::open(staged->micTempURL)).value()->fileFormat().codec, "aac");
  // An unset codec on one side does not override the one named on the other.
  EXPECT_EQ(RecordingMerger::mergedAudioCodec("alac", std::nullopt), "alac");
  EXPECT_EQ(RecordingMerger::mergedAudioCodec(std::nullopt, "aac"), "aac");
}

TEST_F(RecordingMergerTest, TheSourceTranscriptIsShiftedByThePreviousDurationAndMarksPartial) {
  writeTrack(kTarget, files::kMic, 2);
  writeTrack(kSource, files::kMic, 1);
  Json targetTranscript = transcript({segment(0.1, 0.9, "前"), segment(1.5, 1.9, "後")});
  Json sourceSegment = segment(0.2, 0.8, "続き");
  // Times also sit in the nested words and in origin. They have to move with the segment, or word
  // positions would point into the target's audio.
  sourceSegment["words"] = Json::array({Json{{"s", 0.2}, {"e", 0.4}, {"t", "続"}}});
  sourceSegment["origin"] = Json{{"startSeconds", 0.1}, {"endSeconds", 0.9}};
  writeText(recordingFileURL(kTarget, files::kTranscript), targetTranscript.dump());
  writeText(recordingFileURL(kSource, files::kTranscript), transcript({sourceSegment}, true).dump());

  auto staged = RecordingMerger::stage(kTarget, kSource);
  ASSERT_TRUE(staged);
  EXPECT_TRUE(staged->journal.mergedTranscript);
  // The target transcript is complete and the source's is partial; one partial side is enough to
  // mark the result.
  EXPECT_EQ(staged->journal.mergedTranscriptPartial, true);
  ASSERT_TRUE(staged->transcriptTempURL);
  auto merged = Json::parse(readText(*staged->transcriptTempURL));
  EXPECT_EQ(merged["partial"], true);
  EXPECT_EQ(merged["version"], 4);
  EXPECT_EQ(merged["startedAtSeconds"], 0.5);
  // The label source is dropped even though both inputs carry the same one.
  EXPECT_FALSE(merged.contains("labelSource"));
  ASSERT_EQ(merged["segments"].size(), 3u);
  const auto& moved = merged["segments"][2];
  // The shift is the target's 2 s microphone duration, so 0.2 becomes 2.2. The origin start of 0.1
  // becomes 2.1 in the same way.
  EXPECT_NEAR(moved["startSeconds"].get<double>(), 2.2, 1e-6);
  EXPECT_NEAR(moved["endSeconds"].get<double>(), 2.8, 1e-6);
  EXPECT_NEAR(moved["words"][0]["s"].get<double>(), 2.2, 1e-6);
  EXPECT_NEAR(moved["words"][0]["e"].get<double>(), 2.4, 1e-6);
  EXPECT_NEAR(moved["origin"]["startSeconds"].get<double>(), 2.1, 1e-6);
  EXPECT_EQ(moved["text"], "続き");

  RecordingMerger::discard(*staged);
  EXPECT_FALSE(std::filesystem::exists(*staged->transcriptTempURL));
  // The target still has its transcript, but with none on the source side nothing is merged and no
  // temporary transcript is written.
  std::filesystem::remove(recordingFileURL(kSource, files::kTranscript));
  auto withoutSource = RecordingMerger::stage(kTarget, kSource);
  ASSERT_TRUE(withoutSource);
  EXPECT_FALSE(withoutSource->journal.mergedTranscript);
  EXPECT_EQ(withoutSource->journal.mergedTranscriptPartial, std::nullopt);
  EXPECT_FALSE(withoutSource->transcriptTempURL);
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kTarget, files::kTranscriptMergeTemp)));
}

TEST(RecordingMergerTranscripts, SortsStablyAndKeepsTheTargetsHeader) {
  auto doc = [](std::vector<TranscriptSegment> segments) {
    Transcript transcript;
    transcript.version = 1;
    transcript.locale = "ja-JP";
    transcript.startedAtSeconds = 0.25;
    transcript.segments = std::move(segments);
    return transcript;
  };
  auto seg = [](double start, const char* text) {
    return TranscriptSegment{start, start + 1, TranscriptChannel::speaker, text};
  };
  Transcript source = doc({seg(0, "c"), seg(-4, "d")});
  source.partial = true;
  source.labelSource = "captions";
  // Shifting by 5 puts c at 5 and d at 1, which ties them with the target's a and b. The target's
  // own segments are also out of order, so the result must be sorted as a whole, with the target
  // first on equal starts.
  auto merged = RecordingMerger::mergeTranscripts(doc({seg(5, "a"), seg(1, "b")}), source, 5);
  std::vector<std::string> order;
  for (const auto& s : merged.segments) order.push_back(s.text);
  // d moves to 1, level with b, and stays after it.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c"}));
  EXPECT_EQ(merged.version, 1);
  EXPECT_TRUE(merged.partial);
  EXPECT_EQ(merged.startedAtSeconds, 0.25);
  EXPECT_FALSE(merged.labelSource);
}

TEST_F(RecordingMergerTest, AnUnreadableTranscriptOnEitherSideMergesNoTranscript) {
  writeTrack(kTarget, files::kMic, 2);
  writeTrack(kSource, files::kMic, 1);
  writeText(recordingFileURL(kTarget, files::kTranscript), transcript({segment(0.1, 0.9, "前")}).dump());
  // This transcript is valid JSON but names an unsupported channel. Reading it must fail as a
  // whole, just like the truncated text in the loop below.
  Json foreignChannel = segment(0.2, 0.8, "続き");
  foreignChannel["channel"] = "room";
  for (const std::string& bad : {transcript({foreignChannel}).dump(), std::string(R"({"locale":"ja-JP","segm)")}) {
    writeText(recordingFileURL(kSource, files::kTranscript), bad);
    auto staged = RecordingMerger::stage(kTarget, kSource);
    // A bad transcript does not stop the merge: staging succeeds and only the transcript is left
    // out.
    ASSERT_TRUE(staged);
    EXPECT_FALSE(staged->journal.mergedTranscript) << bad;
    EXPECT_FALSE(staged->transcriptTempURL) << bad;
    RecordingMerger::discard(*staged);
  }
}

TEST_F(RecordingMergerTest, MuteSpansAreClosedKeptAndMoved) {
  // Two target spans have no end, which means muted until the recording stopped. Once more audio
  // follows, they must be closed, or they would mute the source's part too.
  const std::vector<MuteSpan> target{{Channel::mic, MuteKind::manual, 0.5, 1.0},
                                     {Channel::mic, MuteKind::meet, 1.5, std::nullopt},
                                     {Channel::speaker, MuteKind::manual, 1.0, std::nullopt}};
  const std::vector<MuteSpan> source{{Channel::mic, MuteKind::manual, 0.1, std::nullopt},
                                     {Channel::speaker, MuteKind::meet, 0.2, 0.4}};
  // T has a 1.8 s system track, S has one, G = 0.7.
  auto both = RecordingMerger::mergedMuteSpans(target, source, 2.0, 1.8, true, 0.7);
  // The target's open spans end with their own tracks, the microphone at 2.0 and the speaker at
  // 1.8. Source microphone times move by 2.0, source speaker times by 1.8 + 0.7 = 2.5. The
  // source's open span stays open because it runs to the end of the merged recording.
  EXPECT_EQ(both, (std::vector<MuteSpan>{{Channel::mic, MuteKind::manual, 0.5, 1.0},
                                         {Channel::mic, MuteKind::meet, 1.5, 2.0},
                                         {Channel::speaker, MuteKind::manual, 1.0, 1.8},
                                         {Channel::mic, MuteKind::manual, 2.1, std::nullopt},
                                         {Channel::speaker, MuteKind::meet, 0.2 + 2.5, 0.4 + 2.5}}));
  // Only S has a system track: its spans keep their times; T's speaker spans go.
  auto sourceOnly = RecordingMerger::mergedMuteSpans(target, source, 2.0, std::nullopt, true, 0);
  // The speaker span stays at 0.2 to 0.4 because the source's track is taken over whole and starts
  // at its own zero; its place in the recording is held by the offset.
  EXPECT_EQ(sourceOnly, (std::vector<MuteSpan>{{Channel::mic, MuteKind::manual, 0.5, 1.0},
                                               {Channel::mic, MuteKind::meet, 1.5, 2.0},
                                               {Channel::mic, MuteKind::manual, 2.1, std::nullopt},
                                               {Channel::speaker, MuteKind::meet, 0.2, 0.4}}));
  auto targetOnly = RecordingMerger::mergedMuteSpans(target, source, 2.0, 1.8, false, 0);
  // Three closed target spans and the source's microphone span make four; the source's speaker
  // span goes, as there is no track for it.
  EXPECT_EQ(targetOnly.size(), 4u);
  EXPECT_EQ(targetOnly.back(), (MuteSpan{Channel::mic, MuteKind::manual, 2.1, std::nullopt}));
  EXPECT_TRUE(RecordingMerger::mergedMuteSpans(std::nullopt, std::nullopt, 2.0, std::nullopt, false, 0).empty());

  // Staged from the files: S's unreadable meta.json counts as absent.
  writeTrack(kTarget, files::kMic, 2);
  writeTrack(kSource, files::kMic, 1);
  writeMeta(kTarget, [&](RecordingMeta& m) {
    m.muteSpans = target;
    m.meetingNotes = "前半";
  });
  writeText(recordingFileURL(kSource, files::kMeta), "{not json");
  auto staged = RecordingMerger::stage(kTarget, kSource);
  ASSERT_TRUE(staged);
  // The target's speaker span is missing although its metadata lists one, because neither folder
  // holds a speaker track.
  EXPECT_EQ(staged->journal.newMuteSpans,
            (std::vector<MuteSpan>{{Channel::mic, MuteKind::manual, 0.5, 1.0}, {Channel::mic, MuteKind::meet, 1.5, 2.0}}));
  EXPECT_EQ(staged->journal.newMeetingNotes, "前半");
  EXPECT_TRUE(staged->journal.dropSpeaker);
}

TEST(RecordingMergerRules, LinkageNotesAndSpecs) {
  auto meta = [](std::optional<std::string> code, std::optional<std::string> source, bool event) {
    RecordingMeta m;
    m.meetMeetingCode = std::move(code);
    m.eventLinkSource = std::move(source);
    // The attendee name repeats the meeting code, or "none", so the merged names reveal which
    // recording they were taken from.
    m.attendeeNames = std::vector<std::string>{m.meetMeetingCode.value_or("none")};
    if (event) m.linkedEvent = LinkedEventSnapshot{.title = "定例"};
    return m;
  };
  using M = RecordingMerger;
  // A target marked "user" keeps its linkage even though it has no event or code. The source's
  // event, code and names are all ignored.
  EXPECT_EQ(M::mergedEventLinkage(meta({}, "user", false), meta("abc-defg-hij", "meet", true)),
            (M::MergedEventLinkage{std::nullopt, std::vector<std::string>{"none"}, std::nullopt, "user"}));
  EXPECT_EQ(M::mergedEventLinkage(meta("aaa-aaaa-aaa", {}, false), meta("bbb-bbbb-bbb", {}, false)).meetMeetingCode,
            "aaa-aaaa-aaa");
  // An event on the target does not block a code from the source when the target has no code of
  // its own.
  EXPECT_EQ(M::mergedEventLinkage(meta({}, "calendar", true), meta("bbb-bbbb-bbb", "meet", false)).meetMeetingCode,
            "bbb-bbbb-bbb");
  auto targetEvent = M::mergedEventLinkage(meta({}, "calendar", true), meta({}, "auto", true));
  EXPECT_EQ(targetEvent.source, "calendar");
  // The target's "calendar" label has no event behind it, so the source's event and its label win.
  EXPECT_EQ(M::mergedEventLinkage(meta({}, "calendar", false), meta({}, "auto", true)).source, "auto");
  // Unlike "user", a "calendar" label with neither event nor code counts for nothing, and the
  // attendee names go with it.
  EXPECT_EQ(M::mergedEventLinkage(meta({}, "calendar", false), std::nullopt), M::MergedEventLinkage{});
  EXPECT_EQ(M::mergedEventLinkage(std::nullopt, meta("ccc-cccc-ccc", {}, false)).meetMeetingCode, "ccc-cccc-ccc");

  // Empty notes are treated like absent ones, so no stray blank line is added; two real notes are
  // separated by one.
  EXPECT_EQ(M::joinedNotes("", "x"), "x");
  EXPECT_EQ(M::joinedNotes("a", "b"), "a\n\nb");
  EXPECT_EQ(M::joinedNotes("a", std::nullopt), "a");
  EXPECT_EQ(M::joinedNotes(std::nullopt, ""), std::nullopt);

  EXPECT_EQ(M::mergedFormatSpec({}), std::nullopt);
  // The spec takes the highest rate and the lowest channel count, so stereo survives only when no
  // track is mono.
  EXPECT_EQ(M::mergedFormatSpec({{44100, 2}, {48000, 2}}), (M::TrackRateAndChannels{48000, 2}));
  EXPECT_EQ(M::mergedFormatSpec({{48000, 1}, {44100, 2}}), (M::TrackRateAndChannels{48000, 1}));
}

TEST_F(RecordingMergerTest, WritingSegmentsAndTheErrors) {
  auto output = recordingFileURL(kTarget, "out.m4a");
  // A number in the list is a length of silence and a path is audio. Silence alone gives no format
  // to write in, so it is an error.
  auto none = RecordingMerger::writeSegments({1.0}, output, "alac");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().merge, RecordingMerger::MergeError::emptyResult);
  EXPECT_EQ(none.error().description, "結合対象の音声を読み取れませんでした");

  writeTrack(kTarget, files::kMic, 1);
  // Lengths of zero and below add nothing, so the output lasts exactly as long as the one track.
  ASSERT_TRUE(RecordingMerger::writeSegments({0.0, recordingFileURL(kTarget, files::kMic), -1.0}, output, "alac"));
  EXPECT_NEAR(seconds(output), 1, 1e-9);

  // A source without a readable microphone track fails and leaves no temporary file.
  auto missing = RecordingMerger::stage(kTarget, kSource);
  ASSERT_FALSE(missing);
  // The failure comes from reading the track, so it does not carry one of the merger's own error
  // codes.
  EXPECT_FALSE(missing.error().merge);
  // Now the file exists but holds no audio, which must fail in the same way as a missing one.
  writeText(recordingFileURL(kSource, files::kMic), "");
  EXPECT_FALSE(RecordingMerger::stage(kTarget, kSource));
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kTarget, files::kMicMergeTemp)));
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kSource, files::kMicMergeTemp)));
}

TEST_F(RecordingMergerTest, AStagingKilledHalfwayLeavesBothRecordingsAsTheyWere) {
  // Four long tracks keep the child busy for long enough to be caught in the middle of its work.
  writeTrack(kTarget, files::kMic, 30, 48000);
  writeTrack(kSource, files::kMic, 30, 48000);
  writeTrack(kTarget, files::kSpeaker, 30, 48000);
  writeTrack(kSource, files::kSpeaker, 30, 48000);
  writeMeta(kTarget);
  const auto before = fileBytes(recordingFileURL(kTarget, files::kMic)) +
                      fileBytes(recordingFileURL(kTarget, files::kSpeaker)) + fileBytes(recordingFileURL(kTarget, files::kMeta));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit, which skips destructors and exit handlers. A normal exit
    // could run the fixture's cleanup on folders the parent still uses.
    auto staged = RecordingMerger::stage(kTarget, kSource);
    ::_exit(staged ? 0 : 1);
  }
  // Kill it once it is writing the merged microphone track.
  auto temp = recordingFileURL(kTarget, files::kMicMergeTemp);
  // Polls every millisecond, for roughly two seconds at least, until the temporary track appears.
  // The child is killed in either case.
  for (int i = 0; i < 2000 && !std::filesystem::exists(temp); ++i) ::usleep(1000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // waitpid has returned by now, so the child can write nothing more during the comparisons. An
  // ordinary exit status would mean the kill came too late and the test proved nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "staging finished before it could be killed";
  EXPECT_EQ(before, fileBytes(recordingFileURL(kTarget, files::kMic)) +
                        fileBytes(recordingFileURL(kTarget, files::kSpeaker)) +
                        fileBytes(recordingFileURL(kTarget, files::kMeta)));
  // Before the commit point there is no journal: the merge never happened.
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(kTarget, files::kMergeJournal)));

  // A new staging replaces what the killed one left.
  auto again = RecordingMerger::stage(kTarget, kSource);
  ASSERT_TRUE(again) << again.error().description;
  // Both 30 s microphone tracks are present in full, so the half-written file was neither reused
  // nor appended to.
  EXPECT_NEAR(again->journal.newMicDuration, 60, 1e-6);
}

}  // namespace
}  // namespace ostrel
