/*
 * Exercises how a recording's metadata is turned into JSON bytes and back, and how that record is
 * stored in the recording's folder. The coding tests work on strings alone; the file tests use a
 * fixture, and the folder has to be created before a record can be written into it. The two sample
 * records feed most of both groups, so a changed sample value reaches the literal bytes, the key
 * count and the checked-in files compared here. The remaining tests cover the parts a record is
 * built from: the calendar event snapshot, the meeting code search and the mute spans.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_info.h"
#include "platform/json/json_dates.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::Date;
using testing::LibraryFolderTest;

// Serves both as the record's id and as the folder name in the file tests; a record whose id
// differs from its folder is rewritten on update. The expected bytes of the minimal record and
// withMember spell the same id out, so the three have to change together.
const std::string kRecordingMetaID = "20250601-093000-K7Q2";

// The parse result is dereferenced unchecked, so pass only text the parser accepts.
Date iso(const char* text) { return *platform::json::parseIso8601(text); }

// Sets the five required members and leaves the optional ones unset. The slash in the title is
// there because the encoder writes it as an escaped \/, which the expected bytes check.
RecordingMeta minimalMeta() {
  RecordingMeta meta;
  meta.id = kRecordingMetaID;
  meta.title = "定例/週次";
  meta.createdAt = iso("2025-06-01T09:30:00Z");
  meta.duration = 0;
  meta.status = "recording";
  return meta;
}

// Adds 27 optional members to the five required ones, which gives the 32 top-level keys counted in
// the round-trip test. A member added here changes that count and the stored files compared
// further down.
RecordingMeta fullMeta() {
  RecordingMeta meta = minimalMeta();
  meta.duration = 1234.5;
  meta.status = "summarized";
  meta.transcriptionOutcome = "partial";
  meta.stopReason = "meetLeave";
  meta.diarizationOutcome = "noop";
  meta.speakerOffsetSeconds = 0.125;
  meta.summaryOutcome = "failed";
  meta.contextNotes = "予算の件";
  meta.contextTerms = std::vector<std::string>{"SLA", "KPI"};
  meta.summaryContextTerms = std::vector<std::string>{"SLA"};
  meta.meetingNotes = "memo";
  meta.summaryMeetingNotes = "memo";
  meta.recoveryState = "recovered";
  meta.meetMeetingCode = "abc-defg-hij";
  meta.attendeeNames = std::vector<std::string>{"佐藤", "Kim"};
  meta.summaryStyle = "minutes";
  meta.drivePublish = DrivePublishState{"draft", iso("2025-06-01T10:05:00Z"), true, "https://docs.example/d/1", "http"};
  meta.driveStoredAccount = "user@example.com";
  meta.continuationTargetID = "20250601-080000-AAAA";
  meta.continuationOrigin = "auto";
  meta.audioCodec = "aac";
  meta.audioDeletedAt = iso("2025-07-01T00:00:00Z");
  meta.titleSource = RecordingTitleSource::calendar;
  meta.pendingDocumentOutcome = "stop";
  LinkedEventSnapshot event;
  event.googleEventID = "evt1";
  event.title = "定例";
  event.start = iso("2025-06-01T09:30:00Z");
  event.end = iso("2025-06-01T10:00:00Z");
  event.meetCode = "abc-defg-hij";
  // The second person has no name, so the round trip also covers an absent member inside a list
  // element.
  event.participants = std::vector<LinkedEventPerson>{{"a@example.com", "A"}, {"b@example.com", std::nullopt}};
  event.organizer = LinkedEventPerson{"a@example.com", "A"};
  event.rooms = std::vector<std::string>{"Room 1"};
  event.recurringEventID = "series";
  event.iCalUID = "uid@example.com";
  meta.linkedEvent = event;
  meta.eventLinkSource = "auto";
  meta.summaryMeetingInfo = SummaryMeetingInfo{iso("2025-06-01T09:30:00Z"), "定例", std::vector<std::string>{"A"}};
  meta.counterparty = CounterpartyMeta{"Acme", "llm", "high", iso("2025-06-01T11:00:00Z")};
  // One span is closed and one is still open, with no end, so both forms pass through the encoder
  // and the stored files.
  meta.muteSpans = std::vector<MuteSpan>{{MuteSpan::Channel::mic, MuteKind::manual, 1.5, 3.0},
                                         {MuteSpan::Channel::speaker, MuteKind::meet, 10, std::nullopt}};
  return meta;
}

// The member names of the top-level object, in the order they stand in the text.
std::vector<std::string> topLevelKeys(const std::string& text) {
  // Relies on the two-space indent of the encoder. A top-level name follows a newline, two spaces
  // and a quote, while a nested name has more spaces before its quote and does not match. Line
  // breaks inside string values are escaped in JSON, so they cannot start a false match.
  std::vector<std::string> keys;
  std::size_t pos = 0;
  while ((pos = text.find("\n  \"", pos)) != std::string::npos) {
    // Steps over the four matched characters, newline, two spaces and quote, to the first letter
    // of the name. The next search starts from there, so the same match is not found twice.
    pos += 4;
    keys.push_back(text.substr(pos, text.find('"', pos) - pos));
  }
  return keys;
}

TEST(RecordingMetaCoding, MinimalRecordHasExactlyTheRequiredKeys) {
  auto bytes = encodeRecordingMeta(minimalMeta());
  ASSERT_TRUE(bytes);
  // Compares the whole text, which fixes the sorted keys, the space on both sides of the colon, a
  // duration of 0 written without a decimal point, the escaped slash, the unescaped Japanese text
  // and the lack of a final newline. An unset optional member must leave no key behind, not even a
  // null.
  EXPECT_EQ(*bytes,
            "{\n"
            "  \"createdAt\" : \"2025-06-01T09:30:00Z\",\n"
            "  \"duration\" : 0,\n"
            "  \"id\" : \"20250601-093000-K7Q2\",\n"
            "  \"status\" : \"recording\",\n"
            "  \"title\" : \"定例\\/週次\"\n"
            "}");
}

TEST(RecordingMetaCoding, FullRecordIsSortedStableAndRoundTrips) {
  auto bytes = encodeRecordingMeta(fullMeta());
  ASSERT_TRUE(bytes);
  const std::vector<std::string> keys = topLevelKeys(*bytes);
  // Catches an optional member that the encoder leaves out: 5 required and 27 optional members
  // make 32.
  EXPECT_EQ(keys.size(), 32u);
  // Sorted keys keep the text independent of the order in which members are set, which the byte
  // comparisons in this file depend on.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << *bytes;
  EXPECT_NE(bytes->find("\"audioDeletedAt\" : \"2025-07-01T00:00:00Z\""), std::string::npos);
  EXPECT_NE(bytes->find("\"documentURL\" : \"https:\\/\\/docs.example\\/d\\/1\""), std::string::npos);
  EXPECT_NE(bytes->find("\"start\" : \"2025-06-01T09:30:00Z\""), std::string::npos);
  // A list puts its elements on lines of their own, four spaces deep, so they are not mistaken for
  // top-level names.
  EXPECT_NE(bytes->find("\"attendeeNames\" : [\n    \"佐藤\""), std::string::npos) << *bytes;

  auto decoded = decodeRecordingMeta(*bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->linkedEvent, fullMeta().linkedEvent);
  EXPECT_EQ(decoded->muteSpans, fullMeta().muteSpans);
  EXPECT_EQ(decoded->drivePublish, fullMeta().drivePublish);
  EXPECT_EQ(decoded->counterparty, fullMeta().counterparty);
  EXPECT_EQ(decoded->titleSource, RecordingTitleSource::calendar);
  EXPECT_TRUE(decoded->isAudioDeleted());
  // Encoding the decoded record again must give the same bytes. This also covers the members not
  // compared one by one above, since a value lost in decoding would be missing from the second
  // text.
  auto again = encodeRecordingMeta(*decoded);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *bytes);
}

// Builds a compact record with the five required members and one more. The value is pasted in as
// raw JSON, so a string has to bring its own quotes: passing "SLA" with its quotes gives
// "contextTerms":"SLA". Because the rest of the record decodes, a failure can be put down to the
// added member.
std::string withMember(const std::string& key, const std::string& value) {
  return R"({"id":"20250601-093000-K7Q2","title":"t","createdAt":"2025-06-01T09:30:00Z","duration":3,"status":"recorded",")" +
         key + "\":" + value + "}";
}

TEST(RecordingMetaCoding, DecodingFailures) {
  // Each record text here has one defect, so the name printed on failure points to the rule that
  // was not applied. Dates must be ISO 8601 text in whole seconds: 09:30:00.5Z is refused like a
  // number or a slashed date. An optional member may be absent, but once present it must have the
  // right type and its own required parts, such as the start of a mute span or the email of a
  // person.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing id", R"({"title":"t","createdAt":"2025-06-01T09:30:00Z","duration":3,"status":"recorded"})"},
      {"missing duration", R"({"id":"x","title":"t","createdAt":"2025-06-01T09:30:00Z","status":"recorded"})"},
      {"null title", R"({"id":"x","title":null,"createdAt":"2025-06-01T09:30:00Z","duration":3,"status":"r"})"},
      {"duration as text", R"({"id":"x","title":"t","createdAt":"2025-06-01T09:30:00Z","duration":"3","status":"r"})"},
      {"date as number", R"({"id":"x","title":"t","createdAt":770000000,"duration":3,"status":"r"})"},
      {"date not ISO", R"({"id":"x","title":"t","createdAt":"2025/06/01 09:30","duration":3,"status":"r"})"},
      {"fractional date", R"({"id":"x","title":"t","createdAt":"2025-06-01T09:30:00.5Z","duration":3,"status":"r"})"},
      {"unknown titleSource", withMember("titleSource", R"("robot")")},
      {"bad mute channel", withMember("muteSpans", R"([{"channel":"both","kind":"manual","start":1}])")},
      {"bad mute kind", withMember("muteSpans", R"([{"channel":"mic","kind":"auto","start":1}])")},
      {"mute span without start", withMember("muteSpans", R"([{"channel":"mic","kind":"manual"}])")},
      {"optional of wrong type", withMember("contextTerms", R"("SLA")")},
      {"event without end", withMember("linkedEvent", R"({"title":"e","start":"2025-06-01T09:30:00Z"})")},
      {"bad publishAfter", withMember("drivePublish", R"({"state":"draft","publishAfter":"soon"})")},
      {"counterparty without source", withMember("counterparty", R"({"updatedAt":"2025-06-01T09:30:00Z"})")},
      {"person without email", withMember("linkedEvent", R"({"title":"e","start":"2025-06-01T09:30:00Z","end":"2025-06-01T09:30:00Z","organizer":{"name":"A"}})")},
      {"not an object", "[1,2]"},
      {"not JSON", "{"},
  };
  // A failed decode has to be reported through the result; no partly filled record is accepted.
  for (const auto& [name, text] : cases) EXPECT_FALSE(decodeRecordingMeta(text)) << name;
}

TEST(RecordingMetaCoding, ToleratedInput) {
  // An unknown key does not stop decoding, but it is not carried along either: the rewritten text
  // further down no longer has it. Reading and rewriting a record therefore drops fields this
  // model does not know.
  auto unknownKeys = decodeRecordingMeta(withMember("futureField", R"({"x":[1,2]})"));
  ASSERT_TRUE(unknownKeys);
  // For an optional member null means the same as absent, and the key is gone after rewriting. A
  // required member such as title does not get this leniency.
  auto nulls = decodeRecordingMeta(withMember("meetingNotes", "null"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->meetingNotes);
  auto rewritten = encodeRecordingMeta(*nulls);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->find("meetingNotes"), std::string::npos);
  auto dropped = encodeRecordingMeta(*unknownKeys);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->find("futureField"), std::string::npos);

  // The status is kept as free text, unlike titleSource, where an unknown word fails the decode.
  // The date has an offset, so 09:30 at +09:00 becomes 00:30 UTC.
  auto status = decodeRecordingMeta(
      R"({"id":"x","title":"t","createdAt":"2025-06-01T09:30:00+09:00","duration":3,"status":"archivedSomehow"})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "archivedSomehow");
  EXPECT_EQ(status->createdAt, iso("2025-06-01T00:30:00Z"));

  // A missing held flag reads as false and is then written out, so this record gains a key when it
  // is stored again.
  auto held = decodeRecordingMeta(withMember("drivePublish", R"({"state":"published"})"));
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->drivePublish);
  EXPECT_FALSE(held->drivePublish->held);
  auto heldBytes = encodeRecordingMeta(*held);
  ASSERT_TRUE(heldBytes);
  EXPECT_NE(heldBytes->find("\"held\" : false"), std::string::npos);

  // An empty participants list must stay a present, empty list. The comparison with an empty
  // vector would fail if the list were read as absent.
  auto emptyParticipants = decodeRecordingMeta(withMember(
      "linkedEvent", R"({"title":"e","start":"2025-06-01T09:30:00Z","end":"2025-06-01T09:30:00Z","participants":[]})"));
  ASSERT_TRUE(emptyParticipants);
  EXPECT_EQ(emptyParticipants->linkedEvent->participants, std::vector<LinkedEventPerson>{});
}

// Runs the file tests against the folder of one recording and gives them the path and the
// modification time of its meta.json.
class RecordingMetaFileTest : public LibraryFolderTest {
 protected:
  stdfs::path metaPath() const { return recordingFolderURL(kRecordingMetaID) / "meta.json"; }
  // Dereferences the file information directly, so the record must already exist when this is
  // called.
  double mtime() const { return platform::fs::FileInfo::of(metaPath())->modificationTime; }
  // Puts the file at a fixed time in the past, so a later write shows up as a changed time without
  // waiting for the clock. The half second has an exact binary form, which lets the tests compare
  // the doubles for equality. The assertion returns from this helper only, not from the test that
  // called it.
  void backdate() { ASSERT_TRUE(platform::fs::AtomicFile::setModificationTime(metaPath(), 1'600'000'000.5)); }
};

TEST_F(RecordingMetaFileTest, WritesOnlyWhenTheBytesChange) {
  // Writing does not create the recording's folder: without one the call fails and leaves nothing
  // on disk.
  EXPECT_FALSE(writeRecordingMeta(minimalMeta()));
  EXPECT_FALSE(stdfs::exists(recordingFolderURL(kRecordingMetaID)));
  ASSERT_TRUE(createRecordingFolder(kRecordingMetaID));
  ASSERT_TRUE(writeRecordingMeta(fullMeta()));
  backdate();
  // The encoded bytes equal those on disk, so the call succeeds without touching the file and the
  // backdated time stays.
  ASSERT_TRUE(writeRecordingMeta(fullMeta()));
  EXPECT_EQ(mtime(), 1'600'000'000.5);

  RecordingMeta changed = fullMeta();
  changed.title = "renamed";
  ASSERT_TRUE(writeRecordingMeta(changed));
  EXPECT_NE(mtime(), 1'600'000'000.5);
  EXPECT_EQ(readRecordingMeta(kRecordingMetaID)->title, "renamed");

  const std::string before = readText(metaPath());
  RecordingMeta infinite = changed;
  // JSON has no form for infinity, so encoding fails. The failure must come before the file is
  // touched, which the unchanged text confirms.
  infinite.duration = INFINITY;
  auto failed = writeRecordingMeta(infinite);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, LibraryFileError::Kind::encoding);
  EXPECT_EQ(readText(metaPath()), before);
}

TEST_F(RecordingMetaFileTest, UpdatesReadChangeAndWriteBack) {
  // With no record to read, an update reports failure instead of creating one.
  EXPECT_FALSE(setSpeakerOffsetInMeta(kRecordingMetaID, 1.0));
  ASSERT_TRUE(createRecordingFolder(kRecordingMetaID));
  ASSERT_TRUE(writeRecordingMeta(minimalMeta()));
  EXPECT_TRUE(setSpeakerOffsetInMeta(kRecordingMetaID, 0.75));
  EXPECT_EQ(readRecordingMeta(kRecordingMetaID)->speakerOffsetSeconds, 0.75);

  // The text is valid JSON but holds an unknown titleSource, so it does not decode. The update
  // must then give up and leave the bytes alone, as writing a fresh record would lose what the
  // file still holds.
  writeText(metaPath(), withMember("titleSource", R"("robot")"));
  const std::string unreadable = readText(metaPath());
  EXPECT_FALSE(updateRecordingMeta(kRecordingMetaID, [](RecordingMeta& meta) { meta.title = "x"; }));
  EXPECT_EQ(readText(metaPath()), unreadable);
}

// The folder name decides which recording a record belongs to, and the id inside the file gives
// way to it. Two foreign ids are tried: one that is a plausible recording id, and one whose parent
// steps would lead out of the recordings directory if it were used as a path.
TEST_F(RecordingMetaFileTest, ARecordNamingAnotherRecordingIsRepairedToItsFolder) {
  const std::string other = "20250601-093000-ZZZZ";
  for (const std::string& foreignID : {other, std::string("../../escaped")}) {
    // On the second pass the folder is already there, so creating it has to succeed for an
    // existing folder too.
    ASSERT_TRUE(createRecordingFolder(kRecordingMetaID));
    RecordingMeta foreign = minimalMeta();
    foreign.id = foreignID;
    foreign.contextNotes = "議事メモ";
    // This member may rightly name another recording, so the repair must leave it as it is and
    // correct only the id.
    foreign.continuationTargetID = other;
    auto bytes = encodeRecordingMeta(foreign);
    ASSERT_TRUE(bytes);
    writeText(metaPath(), *bytes);

    // Tells the caller that the returned id was replaced, since the record itself does not show
    // it.
    bool repaired = false;
    auto read = readRecordingMeta(kRecordingMetaID, &repaired);
    ASSERT_TRUE(read);
    EXPECT_TRUE(repaired) << foreignID;
    EXPECT_EQ(read->id, kRecordingMetaID);

    EXPECT_TRUE(updateRecordingMeta(kRecordingMetaID, [](RecordingMeta& meta) { meta.title = "x"; })) << foreignID;
    // The file must equal the foreign record with only id and title changed, so the notes and the
    // continuation target survive the repair.
    RecordingMeta expected = foreign;
    expected.id = kRecordingMetaID;
    expected.title = "x";
    EXPECT_EQ(readText(metaPath()), *encodeRecordingMeta(expected)) << foreignID;
    // Nothing lands where the foreign identifier points.
    EXPECT_FALSE(stdfs::exists(recordingFolderURL(other) / "meta.json")) << foreignID;
    EXPECT_FALSE(stdfs::exists(recordingsDirectory() / "../../escaped")) << foreignID;
    EXPECT_FALSE(stdfs::exists(home.path() / "escaped")) << foreignID;
  }
}

TEST_F(RecordingMetaFileTest, KeepingTheModificationDate) {
  ASSERT_TRUE(createRecordingFolder(kRecordingMetaID));
  ASSERT_TRUE(writeRecordingMeta(minimalMeta()));
  backdate();
  const std::string before = readText(metaPath());
  // There is no counterparty to rename yet, so the call succeeds, adds none and leaves both bytes
  // and time as they were.
  EXPECT_TRUE(setCounterpartyNameInMeta(kRecordingMetaID, "Acme"));
  EXPECT_EQ(readText(metaPath()), before);
  EXPECT_EQ(mtime(), 1'600'000'000.5);

  // Here the bytes do change, yet the file keeps its backdated time, unlike after a plain
  // writeRecordingMeta.
  EXPECT_TRUE(updateRecordingMetaKeepingModificationDate(kRecordingMetaID, [](RecordingMeta& meta) {
    meta.counterparty = CounterpartyMeta{"Acme", "llm", std::nullopt, iso("2025-06-02T00:00:00Z")};
  }));
  EXPECT_EQ(mtime(), 1'600'000'000.5);
  // Renaming replaces the name only: source and updatedAt keep their earlier values, and so does
  // the file time.
  EXPECT_TRUE(setCounterpartyNameInMeta(kRecordingMetaID, "Globex"));
  auto meta = readRecordingMeta(kRecordingMetaID);
  ASSERT_TRUE(meta && meta->counterparty);
  EXPECT_EQ(meta->counterparty->name, "Globex");
  EXPECT_EQ(meta->counterparty->source, "llm");
  EXPECT_EQ(meta->counterparty->updatedAt, iso("2025-06-02T00:00:00Z"));
  EXPECT_EQ(mtime(), 1'600'000'000.5);
}

TEST(LinkedEventSnapshot, TakesTheEventFieldsItKeeps) {
  CalendarEvent event;
  event.title = "定例";
  event.start = iso("2025-06-01T09:30:00Z");
  event.end = iso("2025-06-01T10:00:00Z");
  event.hangoutLink = "https://meet.google.com/abc-defg-hij?authuser=0";
  // Blank room names are dropped, but the ones kept are not trimmed: "Room A " keeps its trailing
  // space.
  event.rooms = {"  ", "Room A ", "\n"};
  event.organizer = CalendarPerson{"o@example.com", std::nullopt};
  // The snapshot keeps email and name of a participant and drops the response status.
  event.participants = {{"p@example.com", "P", CalendarResponseStatus::accepted}};
  event.googleEventID = "g";
  event.attendeeNames = {"P"};
  auto snapshot = LinkedEventSnapshot::fromEvent(event);
  EXPECT_EQ(snapshot.title, "定例");
  EXPECT_EQ(snapshot.meetCode, "abc-defg-hij");
  EXPECT_EQ(snapshot.rooms, std::vector<std::string>{"Room A "});
  EXPECT_EQ(snapshot.organizer, (LinkedEventPerson{"o@example.com", std::nullopt}));
  EXPECT_EQ(snapshot.participants, (std::vector<LinkedEventPerson>{{"p@example.com", "P"}}));
  EXPECT_EQ(snapshot.googleEventID, "g");

  // With only blank rooms the snapshot has no room list at all, while an empty participants list
  // stays present and is written as []. The link has a letter directly before the code, so no
  // meeting code is found in it.
  event.rooms = {"", "\n"};
  event.participants.clear();
  event.organizer.reset();
  event.hangoutLink = "https://meet.google.com/xabc-defg-hij";
  auto bare = LinkedEventSnapshot::fromEvent(event);
  EXPECT_FALSE(bare.rooms);
  EXPECT_FALSE(bare.organizer);
  EXPECT_FALSE(bare.meetCode);
  ASSERT_TRUE(bare.participants);
  EXPECT_TRUE(bare.participants->empty());
  EXPECT_NE(bare.toJson().dump().find("\"participants\":[]"), std::string::npos);
}

TEST(MeetCode, FindsTheFirstFreeStandingCode) {
  // A code is three, four and three lowercase letters joined by hyphens. A letter or hyphen
  // touching it rules it out, as in xabc-defg-hij, while a digit does not, as in 1abc-defg-hij2.
  // Of two codes in one text the first is taken.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"https://meet.google.com/abc-defg-hij", "abc-defg-hij"},
      {"abc-defg-hij", "abc-defg-hij"},
      {"xabc-defg-hij", std::nullopt},
      {"abc-defg-hijx", std::nullopt},
      {"-abc-defg-hij", std::nullopt},
      {"ABC-defg-hij", std::nullopt},
      {"1abc-defg-hij2 then qrs-tuvw-xyz.", "abc-defg-hij"},
      {"no code here", std::nullopt},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(firstMeetCode(text), code) << text.value_or("(none)");
}

TEST(MuteSpans, ClipToTheKeptWindows) {
  using C = MuteSpan::Channel;
  // The open span stands first although it starts last, which shows that the result keeps the
  // input order and is not sorted by time.
  const std::vector<MuteSpan> spans = {{C::mic, MuteKind::manual, 10, std::nullopt},
                                       {C::mic, MuteKind::manual, 1, 4},
                                       {C::mic, MuteKind::meet, 3, 8},
                                       {C::speaker, MuteKind::meet, 6, 9}};
  // Windows are given as start and end, and the results count from the window start. For the mic
  // window 5 to 20, the open span from 10 becomes 5 to 15, the span 1 to 4 falls outside and goes,
  // and 3 to 8 is cut to 5 to 8 and becomes 0 to 3. Without a speaker window the speaker span is
  // dropped.
  EXPECT_EQ(clipMuteSpans(spans, {5, 20}, std::nullopt),
            (std::vector<MuteSpan>{{C::mic, MuteKind::manual, 5, 15}, {C::mic, MuteKind::meet, 0, 3}}));
  // The speaker span is measured against its own window: 6 to 9 cut at 7 gives 7 to 9, which
  // becomes 0 to 2.
  EXPECT_EQ(clipMuteSpans(spans, {5, 20}, TrackWindow{7, 30}).back(), (MuteSpan{C::speaker, MuteKind::meet, 0, 2}));
}

TEST(MuteSpans, CloseOpenSpansAtTheTrackEnds) {
  using C = MuteSpan::Channel;
  const MuteSpan closed{C::mic, MuteKind::manual, 1, 2};
  const MuteSpan openMic{C::mic, MuteKind::manual, 30, std::nullopt};
  const MuteSpan openSpeaker{C::speaker, MuteKind::meet, 5, std::nullopt};
  // The mic track ends at 30, just where the open mic span starts, so closing it would leave no
  // length and it is dropped. The open speaker span goes as well, because there is no speaker end
  // to close it at.
  EXPECT_EQ(closeOpenMuteSpans({closed, openMic, openSpeaker}, 30.0, std::nullopt), std::vector<MuteSpan>{closed});
  // With ends at 42 and 6 both open spans are closed at the end of their own track, and the order
  // of the input is kept.
  EXPECT_EQ(closeOpenMuteSpans({openMic, closed, openSpeaker}, 42.0, 6.0),
            (std::vector<MuteSpan>{{C::mic, MuteKind::manual, 30, 42.0}, closed, {C::speaker, MuteKind::meet, 5, 6.0}}));
}

// Stored files keep their bytes from one version to the next: a fixed record set is written
// and compared with the bytes checked in beside the tests.
TEST_F(RecordingMetaFileTest, AFixedRecordSetIsStoredAsTheCheckedInBytes) {
  ASSERT_TRUE(createRecordingFolder(kRecordingMetaID));
  ASSERT_TRUE(writeRecordingMeta(fullMeta()));
  const RecordingMeta full = fullMeta();
  // The trim and merge journals take their mute spans, and the merge journal its event, from
  // fullMeta, so a change to those values alters several of the compared files.
  ASSERT_TRUE(writeTrimJournal(TrimJournal{60, 0.25, true, 60.02, std::nullopt, full.muteSpans}, kRecordingMetaID));
  ASSERT_TRUE(writeMergeJournal(MergeJournal{"20250601-100000-ZZ99", 3600, 0.25, false, 3599.5, true, true,
                                             "abc-defg-hij", std::vector<std::string>{"佐藤"}, "議事メモ", "aac",
                                             full.linkedEvent, "user", full.muteSpans},
                                kRecordingMetaID));
  ASSERT_TRUE(writeTranscodeJournal(TranscodeJournal{12.5, 12.25, "aac"}, kRecordingMetaID));
  ASSERT_TRUE(writePostMergeJournal(PostMergeJournal{"20250601-100000-ZZ99", true, false}, kRecordingMetaID));
  const stdfs::path expected = stdfs::path(OSTREL_LIBRARY_TEST_DATA) / "stored_records";
  for (const char* name : {"meta.json", "trim.commit.json", "merge.commit.json", "transcode.commit.json",
                           "postmerge.commit.json"}) {
    // Checked first, so a missing expected file stops the test by name instead of showing up as a
    // difference in text.
    ASSERT_TRUE(stdfs::exists(expected / name)) << name;
    EXPECT_EQ(readText(recordingFileURL(kRecordingMetaID, name)), readText(expected / name)) << name;
  }
}

TEST_F(RecordingMetaFileTest, PicksTheRecordsThatPassInTheOrderGiven) {
  // id, what its folder holds: a record with a plan, one without, bytes that do not
  // decode, or no folder at all.
  enum class Holds { plan, noPlan, undecodable, nothing };
  const std::vector<std::pair<std::string, Holds>> folders = {
      {"20250601-100000-AAAA", Holds::plan},        {"20250601-090000-BBBB", Holds::noPlan},
      {"20250601-080000-CCCC", Holds::undecodable}, {"20250601-070000-DDDD", Holds::nothing},
      {"20250601-060000-EEEE", Holds::plan},
  };
  std::vector<std::string> ids;
  for (const auto& [id, holds] : folders) {
    ids.push_back(id);
    if (holds == Holds::nothing) continue;
    ASSERT_TRUE(createRecordingFolder(id));
    if (holds == Holds::undecodable) {
      // The text breaks off right after the continuationTargetID key. It mentions the key the
      // predicate looks at but does not decode, so finding the name in the bytes is not enough to
      // pick the recording.
      writeText(recordingFolderURL(id) / "meta.json", R"({"id":")" + id + R"(","continuationTargetID":)");
      continue;
    }
    RecordingMeta meta = minimalMeta();
    meta.id = id;
    if (holds == Holds::plan) meta.continuationTargetID = "20250601-050000-TTTT";
    ASSERT_TRUE(writeRecordingMeta(meta));
  }
  const auto planned = [](const RecordingMeta& meta) { return meta.continuationTargetID.has_value(); };
  // Folders that are missing or hold unreadable records are passed over without failing the whole
  // call.
  EXPECT_EQ(recordingIDsWhere(ids, planned), (std::vector<std::string>{"20250601-100000-AAAA", "20250601-060000-EEEE"}));
  // The ids were listed newest first; reversing them shows that the result follows the argument
  // and not an order of its own.
  std::reverse(ids.begin(), ids.end());
  EXPECT_EQ(recordingIDsWhere(ids, planned), (std::vector<std::string>{"20250601-060000-EEEE", "20250601-100000-AAAA"}));
  EXPECT_TRUE(recordingIDsWhere({}, planned).empty());
}

}  // namespace
}  // namespace ostrel
