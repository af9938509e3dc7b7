/*
 * Checks how the trim, merge, transcode and post-merge journals turn into JSON and back, and how
 * their files behave in a recording folder. The first tests stay in memory: they compare the keys
 * that toJson gives, then take the result through fromJson and expect an equal journal. The
 * fixture's tests write through the journal writers, or put raw JSON in place of a journal, and
 * read it back. They call createRecordingFolder first, because a writer fails when the folder is
 * not there.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/json/json_reading.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::Date;
using platform::json::Json;
using testing::LibraryFolderTest;

const std::string kID = "20250601-093000-K7Q2";

// The keys come in the object's own iteration order, which is alphabetical here, so the expected
// lists are sorted and do not follow the order of the fields.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(CommitJournals, TrimKeysLeaveOutAbsentOptionals) {
  // Only the three required fields are set. The optionals left empty must give no key at all, not
  // a key holding null.
  TrimJournal journal{.newDuration = 60, .dropSpeaker = true, .newMicDuration = 60.02};
  EXPECT_EQ(keysOf(journal.toJson()), (std::vector<std::string>{"dropSpeaker", "newDuration", "newMicDuration"}));
  journal.newMuteSpans = std::vector<MuteSpan>{{MuteSpan::Channel::mic, MuteKind::manual, 0, 3.0}};
  EXPECT_EQ(keysOf(journal.toJson()),
            (std::vector<std::string>{"dropSpeaker", "newDuration", "newMicDuration", "newMuteSpans"}));
  // With the last two optionals filled as well, the equality below covers a journal in which
  // nothing is absent.
  journal.newOffset = 0.5;
  journal.newSpeakerDuration = 59.9;
  auto back = TrimJournal::fromJson(journal.toJson());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, journal);
}

TEST(CommitJournals, EveryKeyOfTheOtherJournals) {
  LinkedEventSnapshot event;
  event.title = "e";
  event.start = Date::fromReferenceSeconds(100);
  event.end = Date::fromReferenceSeconds(1900.5);
  // The list of mute spans is empty but present, so its key must still appear in the expected
  // list; an empty list and no list are different things to a reader.
  const MergeJournal merge{"20250601-100000-ZZ99", 3600, 0.25, false, 3599.5, true, true, "abc-defg-hij",
                           std::vector<std::string>{"A"}, "notes", "aac", event, "user",
                           std::vector<MuteSpan>{}};
  EXPECT_EQ(keysOf(merge.toJson()),
            (std::vector<std::string>{"dropSpeaker", "mergedTranscript", "mergedTranscriptPartial", "newAttendeeNames",
                                      "newAudioCodec", "newEventLinkSource", "newLinkedEvent", "newMeetMeetingCode",
                                      "newMeetingNotes", "newMicDuration", "newMuteSpans", "newSpeakerDuration",
                                      "newSpeakerOffset", "sourceID"}));
  const TranscodeJournal transcode{12.5, std::nullopt, "aac"};
  EXPECT_EQ(keysOf(transcode.toJson()), (std::vector<std::string>{"audioCodec", "newMicDuration"}));
  // The empty third field leaves its key out, so a fresh post-merge journal shows just the two
  // required keys.
  const PostMergeJournal postMerge{"20250601-100000-ZZ99", true, std::nullopt};
  EXPECT_EQ(keysOf(postMerge.toJson()), (std::vector<std::string>{"needsResummarize", "sourceID"}));

  auto mergeBack = MergeJournal::fromJson(merge.toJson());
  ASSERT_TRUE(mergeBack);
  EXPECT_EQ(*mergeBack, merge);
  auto transcodeBack = TranscodeJournal::fromJson(transcode.toJson());
  ASSERT_TRUE(transcodeBack);
  EXPECT_EQ(*transcodeBack, transcode);
  auto postMergeBack = PostMergeJournal::fromJson(postMerge.toJson());
  ASSERT_TRUE(postMergeBack);
  EXPECT_EQ(*postMergeBack, postMerge);
}

class CommitJournalFileTest : public LibraryFolderTest {};

TEST_F(CommitJournalFileTest, LinkedEventDatesAreNumbersInTheMergeJournalAndTextsInMeta) {
  ASSERT_TRUE(createRecordingFolder(kID));
  LinkedEventSnapshot event;
  event.title = "e";
  // Dates count from 2001-01-01 UTC, which is 978307200 in Unix time, so this one is 978307300 -
  // 978307200 = 100, the number expected in the journal below.
  event.start = Date::fromUnixSeconds(978307300);  // 2001-01-01 00:01:40 UTC
  event.end = Date::fromReferenceSeconds(160.75);
  MergeJournal journal{.sourceID = "20250601-100000-ZZ99", .newMicDuration = 10, .mergedTranscript = false};
  journal.newLinkedEvent = event;
  ASSERT_TRUE(writeMergeJournal(journal, kID));
  const std::string text = readText(recordingFolderURL(kID) / "merge.commit.json");
  auto parsed = platform::json::parseDocument(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["newLinkedEvent"]["start"], Json(100));
  EXPECT_EQ((*parsed)["newLinkedEvent"]["end"], Json(160.75));
  // Fixes the layout too: two spaces of indent and a space on both sides of the colon. A false
  // flag that is not optional is written out.
  EXPECT_NE(text.find("\n  \"dropSpeaker\" : false"), std::string::npos) << text;

  RecordingMeta meta{.id = kID, .title = "t", .createdAt = event.start, .status = "recorded"};
  meta.linkedEvent = event;
  auto metaBytes = encodeRecordingMeta(meta);
  ASSERT_TRUE(metaBytes);
  EXPECT_NE(metaBytes->find("\"start\" : \"2001-01-01T00:01:40Z\""), std::string::npos);

  auto read = readMergeJournal(kID);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->newLinkedEvent, event);
  // Both flags are needed. With mergedTranscript false the answer stays false even once the
  // partial flag is true; it turns true when both are.
  EXPECT_FALSE(read->marksTranscriptPartial());
  read->mergedTranscriptPartial = true;
  EXPECT_FALSE(read->marksTranscriptPartial());
  read->mergedTranscript = true;
  EXPECT_TRUE(read->marksTranscriptPartial());
}

TEST_F(CommitJournalFileTest, DecodingNeedsTheRequiredKeysOnly) {
  ASSERT_TRUE(createRecordingFolder(kID));
  const stdfs::path trim = recordingFolderURL(kID) / "trim.commit.json";
  // newMicDuration is missing here, and one missing required key makes the whole journal
  // unreadable.
  writeText(trim, R"({"newDuration":5,"dropSpeaker":false})");
  EXPECT_FALSE(readTrimJournal(kID));
  // A null optional reads as absent and an unknown key is ignored, so this one decodes.
  writeText(trim, R"({"newDuration":5,"dropSpeaker":false,"newMicDuration":5.01,"newOffset":null,"extra":1})");
  auto journal = readTrimJournal(kID);
  ASSERT_TRUE(journal);
  EXPECT_FALSE(journal->newOffset);
  EXPECT_EQ(journal->newMicDuration, 5.01);
  writeText(recordingFolderURL(kID) / "postmerge.commit.json", R"({"sourceID":"s"})");
  EXPECT_FALSE(readPostMergeJournal(kID));
  EXPECT_FALSE(readTranscodeJournal(kID));
}

TEST_F(CommitJournalFileTest, WritersReplaceWholeFilesAndNeverCreateTheFolder) {
  const TranscodeJournal journal{12.5, 12.4, "aac"};
  // The folder does not exist yet: the writer must report a write error and not make the folder on
  // its own.
  auto missing = writeTranscodeJournal(journal, kID);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LibraryFileError::Kind::write);
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(kID)));

  ASSERT_TRUE(createRecordingFolder(kID));
  const stdfs::path path = recordingFolderURL(kID) / "transcode.commit.json";
  ASSERT_TRUE(writeTranscodeJournal(journal, kID));
  const std::string first = readText(path);
  ASSERT_TRUE(writeTranscodeJournal(journal, kID));
  EXPECT_EQ(readText(path), first);

  // NaN has no JSON form, so encoding fails before a file is made, and trim.commit.json must not
  // exist afterwards.
  auto nonFinite = writeTrimJournal(TrimJournal{.newDuration = NAN, .newMicDuration = 1}, kID);
  ASSERT_FALSE(nonFinite);
  EXPECT_EQ(nonFinite.error().kind, LibraryFileError::Kind::encoding);
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(kID) / "trim.commit.json"));

  PostMergeJournal postMerge{"20250601-100000-ZZ99", true, std::nullopt};
  ASSERT_TRUE(writePostMergeJournal(postMerge, kID));
  postMerge.sourceOutcomeReported = true;
  ASSERT_TRUE(writePostMergeJournal(postMerge, kID));
  EXPECT_EQ(readPostMergeJournal(kID)->sourceOutcomeReported, true);
  EXPECT_TRUE(hasPendingCommitJournal(kID));
}

TEST_F(CommitJournalFileTest, StagedFilesOfAnEditAreRemovedTogether) {
  ASSERT_TRUE(createRecordingFolder(kID));
  const stdfs::path folder = recordingFolderURL(kID);
  // Three staged files of a merge, one finished track and one staged file of a trim. Removing by
  // edit must take the first three and leave the other two.
  for (const char* name : {"mic.mergetmp.m4a", "speaker.mergetmp.m4a", "transcript.mergetmp.json", "mic.m4a",
                           "mic.trimtmp.m4a"}) {
    writeText(folder / name, "x");
  }
  removeStagedFiles(CommitEdit::merge, kID);
  EXPECT_FALSE(stdfs::exists(folder / "mic.mergetmp.m4a"));
  EXPECT_FALSE(stdfs::exists(folder / "speaker.mergetmp.m4a"));
  EXPECT_FALSE(stdfs::exists(folder / "transcript.mergetmp.json"));
  EXPECT_TRUE(stdfs::exists(folder / "mic.m4a"));
  EXPECT_TRUE(stdfs::exists(folder / "mic.trimtmp.m4a"));
}

}  // namespace
}  // namespace ostrel
