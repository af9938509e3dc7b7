/*
 * Pins down the stored JSON form of a transcript and the value rules of its segments. A Transcript
 * is turned into text either through a Json tree or by a direct compact encoder, and the tests
 * hold both to the same bytes. Text goes back through a decoder that fills defaults for some
 * missing keys and rejects wrong types. Further tests cover equality, time shifts and sorting of
 * segments. The last test goes through the file functions in a library folder, where a failed
 * write must leave the previous file as it was.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "library/model/transcript.h"
#include "library/tests/library_test_support.h"
#include "platform/json/json_reading.h"
#include "transcription/transcript_file.h"

namespace ostrel {
namespace {

using platform::json::Json;

// Goes through the Json tree, so it serves as the reference for the streamed encoder. The result
// is unwrapped unchecked, so callers pass only transcripts with finite numbers.
std::string encoded(const Transcript& transcript) {
  return platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(transcript.toJson()).value();
}

TEST(TranscriptJson, WordsAreRoundedAndSegmentsKeptExactInACompactSortedVersion4File) {
  Transcript transcript;
  transcript.locale = "ja-JP";
  // Only word times and confidences are rounded, to two and three decimals: the word's start
  // 12.3456 becomes 12.35 and 0.98765 becomes 0.988, while the segment and its origin keep
  // 12.3456.
  TranscriptSegment segment{12.3456, 13.5, TranscriptChannel::speaker, "こんにちは"};
  segment.words = std::vector<TranscriptWord>{{12.3456, 12.3449, "こん", 0.98765}, {12.5, 12.755, "にちは"}};
  segment.origin = SegmentOrigin{12.3456, 14.0001, std::nullopt};
  transcript.segments = {segment, TranscriptSegment{20, 21, TranscriptChannel::mic, "x"}};
  // The comparison is on the whole text, so it also fixes the key order and the leaving out of
  // unset optionals: the second word has no "c", and the second segment has neither "origin" nor
  // "words".
  EXPECT_EQ(encoded(transcript),
            R"({"locale":"ja-JP","partial":false,"segments":[{"channel":"speaker","endSeconds":13.5,)"
            R"("origin":{"endSeconds":14.0001,"startSeconds":12.3456},"startSeconds":12.3456,"text":"こんにちは",)"
            R"("words":[{"c":0.988,"e":12.34,"s":12.35,"t":"こん"},{"e":12.76,"s":12.5,"t":"にちは"}]},)"
            R"({"channel":"mic","endSeconds":21,"startSeconds":20,"text":"x"}],"startedAtSeconds":0,"version":4})");
}

TEST(TranscriptJson, TheStreamedFormIsTheWritersFormOfTheTree) {
  Transcript transcript;
  transcript.locale = "ja-JP";
  transcript.labelSource = "captions";
  transcript.partial = true;
  transcript.startedAtSeconds = 0.1;
  // A third has no finite decimal form, and the text mixes a quote, a backslash, a slash, control
  // characters and a non-ASCII letter, so both encoders must agree on number digits and on
  // escaping.
  TranscriptSegment full{1.0 / 3, 2, TranscriptChannel::mixed, "a\"b\\c/d\n\u0001é", "w/ho", 0.125, "ID"};
  full.words = std::vector<TranscriptWord>{{1e-7, 123456789.125, "x", 0.0005}, {-2.345, 1e21, "", std::nullopt}};
  full.origin = SegmentOrigin{0, 3, 0.5};
  TranscriptSegment bare{4, 5, TranscriptChannel::mic, ""};
  // An empty word list is a different value from no list at all, and both forms must treat it
  // alike.
  bare.words = std::vector<TranscriptWord>{};
  bare.origin = SegmentOrigin{4, 5, std::nullopt};
  // The empty list comes first on purpose: after the loop the transcript still holds the full
  // segment, which the NaN check below changes.
  for (const auto& segments : {std::vector<TranscriptSegment>{}, std::vector<TranscriptSegment>{full, bare}}) {
    transcript.segments = segments;
    EXPECT_EQ(transcript.encodedCompact().value(), encoded(transcript));
  }
  // JSON has no NaN, so a single bad word time makes the whole encoding fail.
  transcript.segments[0].words->at(0).endSeconds = std::nan("");
  EXPECT_FALSE(transcript.encodedCompact());
}

TEST(TranscriptJson, HalvesRoundAwayFromZero) {
  // 0.125 is exact in binary, so this is a true tie: scaled it is 12.5, which goes to 13, where
  // rounding to even would give 0.12.
  EXPECT_EQ(roundedHalfAwayFromZero(0.125, 2), 0.13);
  // Rounding halves upward would give -0.12 here.
  EXPECT_EQ(roundedHalfAwayFromZero(-0.125, 2), -0.13);
  EXPECT_EQ(roundedHalfAwayFromZero(0.0005, 3), 0.001);
  // A time beyond what scaling can hold stays as it is rather than becoming infinite.
  EXPECT_EQ(roundedHalfAwayFromZero(1e307, 2), 1e307);
  // Scaled by 1000 this would be -1e310, past the range of a double.
  EXPECT_EQ(roundedHalfAwayFromZero(-1e307, 3), -1e307);
}

TEST(TranscriptJson, AFileWithOnlyLocaleAndSegmentsReadsWithItsDefaults) {
  // A null "who" reads as an unset one, and the unknown key "extra" is ignored.
  auto transcript = Transcript::decode(
      R"({"locale":"en-US","segments":[{"startSeconds":1,"endSeconds":2,"channel":"mixed","text":"a","who":null,"extra":3}]})");
  ASSERT_TRUE(transcript);
  // A file without a version counts as version 1, unlike a newly built transcript, which is
  // written as 4. Writing it again keeps the 1.
  EXPECT_EQ(transcript->version, 1);
  EXPECT_FALSE(transcript->partial);
  EXPECT_EQ(transcript->startedAtSeconds, 0);
  EXPECT_FALSE(transcript->labelSource);
  ASSERT_EQ(transcript->segments.size(), 1u);
  EXPECT_EQ(transcript->segments[0], (TranscriptSegment{1, 2, TranscriptChannel::mixed, "a"}));
  auto written = Json::parse(encoded(*transcript));
  EXPECT_EQ(written["version"], 1);
  EXPECT_EQ(written["partial"], false);
  EXPECT_EQ(written["startedAtSeconds"], 0);
  EXPECT_FALSE(written.contains("labelSource"));
}

TEST(TranscriptJson, WritingAndReadingKeepsEveryField) {
  Transcript transcript;
  transcript.version = 4;
  transcript.locale = "ja-JP";
  transcript.partial = true;
  transcript.startedAtSeconds = 3.25;
  transcript.labelSource = "diarization";
  // The word's times and confidence already fit the rounding, so the segments can be compared
  // exactly after the round trip.
  TranscriptSegment segment{1.5, 2.5, TranscriptChannel::mic, "はい", "話者1", 0.75, "ABC"};
  segment.words = std::vector<TranscriptWord>{{1.5, 2.5, "はい", 0.5}};
  segment.origin = SegmentOrigin{1, 3, 0.5};
  transcript.segments = {segment};
  auto read = Transcript::decode(encoded(transcript));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, 4);
  EXPECT_EQ(read->locale, "ja-JP");
  EXPECT_TRUE(read->partial);
  EXPECT_EQ(read->startedAtSeconds, 3.25);
  EXPECT_EQ(read->labelSource, "diarization");
  EXPECT_EQ(read->segments, transcript.segments);
}

TEST(TranscriptJson, BrokenOrForeignDocumentsAreUnreadable) {
  const char* segment = R"({"startSeconds":1,"endSeconds":2,"channel":"mic","text":"a"})";
  auto with = [&](std::string segmentText) { return R"({"locale":"ja-JP","segments":[)" + segmentText + "]}"; };
  // Shows that the wrapper and the plain segment are readable, so each failure below comes from
  // the one thing changed in it.
  ASSERT_TRUE(Transcript::decode(with(segment)));
  // Unlike "who", a null locale is refused, and optional keys such as "partial" or "confidence"
  // may be missing but not of the wrong type.
  const std::vector<std::string> bad = {
      "",
      R"({"locale":"ja-JP","segments":[)",
      "[1,2]",
      R"({"segments":[]})",
      R"({"locale":"ja-JP"})",
      R"({"locale":"ja-JP","segments":{}})",
      R"({"locale":"ja-JP","segments":[],"partial":"yes"})",
      R"({"locale":"ja-JP","segments":[],"version":"4"})",
      R"({"locale":null,"segments":[]})",
      with(R"({"startSeconds":1,"endSeconds":2,"channel":"room","text":"a"})"),
      with(R"({"startSeconds":1,"endSeconds":2,"channel":"mic"})"),
      with(R"({"startSeconds":"1","endSeconds":2,"channel":"mic","text":"a"})"),
      with(R"({"startSeconds":1,"endSeconds":2,"channel":"mic","text":"a","words":[{"s":1,"t":"a"}]})"),
      with(R"({"startSeconds":1,"endSeconds":2,"channel":"mic","text":"a","origin":{"startSeconds":1}})"),
      with(R"({"startSeconds":1,"endSeconds":2,"channel":"mic","text":"a","confidence":"high"})"),
  };
  for (const std::string& text : bad) EXPECT_FALSE(Transcript::decode(text)) << text;
}

TEST(TranscriptSegmentValue, EqualityCoversEveryFieldAndCanonicalEquivalence) {
  // The same letter is spelled as one code point here and as a base letter plus a combining accent
  // below, so comparing bytes would call the two unequal.
  TranscriptSegment composed{1, 2, TranscriptChannel::mic, "caf\u00e9", "Ren\u00e9"};
  TranscriptSegment decomposed{1, 2, TranscriptChannel::mic, "cafe\u0301", "Rene\u0301"};
  EXPECT_EQ(composed, decomposed);
  composed.words = std::vector<TranscriptWord>{{1, 2, "\u00e9", 0.5}};
  decomposed.words = std::vector<TranscriptWord>{{1, 2, "e\u0301", 0.5}};
  EXPECT_EQ(composed, decomposed);
  (*decomposed.words)[0].confidence = 0.6;
  EXPECT_NE(composed, decomposed);
  TranscriptSegment other = composed;
  other.who.reset();
  EXPECT_NE(composed, other);
  // Starts again from the original, so that the origin is the only difference.
  other = composed;
  other.origin = SegmentOrigin{1, 2, std::nullopt};
  EXPECT_NE(composed, other);
  // Equivalence covers spellings of the same letter only; an accent still counts.
  EXPECT_NE((TranscriptSegment{1, 2, TranscriptChannel::mic, "e"}), (TranscriptSegment{1, 2, TranscriptChannel::mic, "\u00e9"}));
}

TEST(TranscriptSegmentValue, ShiftingMovesEveryTimeAndNothingElse) {
  TranscriptSegment segment{1, 2, TranscriptChannel::speaker, "t", "A", 0.4, "ID"};
  segment.words = std::vector<TranscriptWord>{{1.2, 1.4, "t", 0.9}};
  segment.origin = SegmentOrigin{0.5, 3, 0.3};
  TranscriptSegment moved = segment.shifted(2.5);
  TranscriptSegment expected{3.5, 4.5, TranscriptChannel::speaker, "t", "A", 0.4, "ID"};
  // Written as sums so that they round as the shift's own addition does; a literal such as 3.7
  // could differ in the last bit.
  expected.words = std::vector<TranscriptWord>{{1.2 + 2.5, 1.4 + 2.5, "t", 0.9}};
  expected.origin = SegmentOrigin{3, 5.5, 0.3};
  EXPECT_EQ(moved, expected);
  EXPECT_EQ(segment.shifted(0), segment);
  // Shifting must not turn a missing word list into an empty one.
  EXPECT_FALSE((TranscriptSegment{1, 2, TranscriptChannel::mic, ""}.shifted(-1).words));
}

TEST(TranscriptSegmentValue, StableSortKeepsTheOrderOfEqualStarts) {
  // "a" and "c" both start at 5, so a sort that isn't stable could give "dbca".
  std::vector<TranscriptSegment> segments = {{5, 6, TranscriptChannel::mic, "a"},
                                             {3, 4, TranscriptChannel::mic, "b"},
                                             {5, 6, TranscriptChannel::mic, "c"},
                                             {1, 2, TranscriptChannel::mic, "d"}};
  std::string order;
  for (const auto& s : TranscriptSegment::stableSortedByStart(segments)) order += s.text;
  EXPECT_EQ(order, "dbac");
}

class TranscriptFileTest : public testing::LibraryFolderTest {};

TEST_F(TranscriptFileTest, ANonFiniteNumberFailsTheWriteAndKeepsTheOldFile) {
  const std::string id = "20260301-101010-abcd";
  std::filesystem::create_directories(recordingFolderURL(id));
  Transcript transcript;
  transcript.locale = "ja-JP";
  transcript.segments = {TranscriptSegment{1, 2, TranscriptChannel::mic, "old"}};
  ASSERT_TRUE(writeTranscriptFile(transcript, id));
  const std::string before = readText(recordingFileURL(id, "transcript.json"));
  // Infinity can't be written as JSON, so this write fails while encoding, and the old file must
  // still hold the same bytes.
  transcript.segments[0].endSeconds = std::numeric_limits<double>::infinity();
  auto failed = writeTranscriptFile(transcript, id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, LibraryFileError::Kind::encoding);
  EXPECT_EQ(readText(recordingFileURL(id, "transcript.json")), before);
  auto read = readTranscriptFile(id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->segments[0].text, "old");
  // Half of a valid file stands for a cut-off write: reading it gives an error, not the part that
  // is there.
  writeText(recordingFileURL(id, "transcript.json"), before.substr(0, before.size() / 2));
  EXPECT_FALSE(readTranscriptFile(id));
}

}  // namespace
}  // namespace ostrel
