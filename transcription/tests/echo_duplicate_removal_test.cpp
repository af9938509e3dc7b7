/*
 * Checks the removal of microphone segments that merely repeat what the system audio said at the
 * same time. The first test fixes the text measure, sets of character pairs compared by their Dice
 * similarity. The others cover the decision for one microphone segment, by overlap, similarity and
 * confidence, and the sweep over a whole transcript, which must keep the remaining segments in
 * order.
 */
#include <gtest/gtest.h>

#include "transcription/echo_duplicate_removal.h"

namespace ostrel {
namespace {

TranscriptSegment mic(double start, double end, std::string text, std::optional<double> confidence = std::nullopt) {
  return {start, end, TranscriptChannel::mic, std::move(text), std::nullopt, confidence};
}
TranscriptSegment speaker(double start, double end, std::string text) {
  return {start, end, TranscriptChannel::speaker, std::move(text)};
}

TEST(CharacterBigrams, NormalisedPairsOfUserPerceivedCharacters) {
  // Case is folded and blanks and punctuation dropped before pairing, so this text becomes "abc".
  // A text left with a single character, as in the next check, gives that character by itself.
  EXPECT_EQ(characterBigrams("Ab, c!"), (std::set<std::string>{"ab", "bc"}));
  EXPECT_EQ(characterBigrams("  x. "), (std::set<std::string>{"x"}));
  EXPECT_TRUE(characterBigrams(" 、。!? ").empty());
  // A base letter with a combining mark is one character.
  EXPECT_EQ(characterBigrams("e\u0301a"), (std::set<std::string>{"e\u0301a"}));
  // The pairs form a set: "ab" occurs twice and counts once.
  EXPECT_EQ(characterBigrams("abab"), (std::set<std::string>{"ab", "ba"}));
  // A text with no pairs has a similarity of 0 instead of a division by zero.
  EXPECT_EQ(bigramDiceSimilarity("...", "abc"), 0);
  // Each text has three pairs and they share only "ab", hence twice 1 over 3 + 3.
  EXPECT_DOUBLE_EQ(bigramDiceSimilarity("abcd", "abxy"), 2.0 * 1 / 6);
}

struct EchoCase {
  const char* name;
  TranscriptSegment mic;
  std::vector<TranscriptSegment> speakers;
  bool removed;
};

TEST(EchoDuplicates, MicrophoneSegmentsRepeatingTheSystemAudioAreRemoved) {
  const std::string whole = "今日は会議の議題を順番に確認していきます";
  // Four quarters of the same text, each alone too different from the whole.
  std::vector<TranscriptSegment> quarters = {speaker(0, 1, "今日は会議の"), speaker(1, 2, "議題を順番"),
                                             speaker(2, 3, "に確認して"), speaker(3, 4, "いきます")};
  // Bigram similarity 0.32 between these two texts (8 shared of 25 + 25).
  const std::string a = "abcdefghijklmnopqrstuvwxyz";
  // The nine shared letters a to i give the eight shared pairs.
  const std::string b = "abcdefghiあいうえおかきくけこさしすせそたち";
  ASSERT_NEAR(bigramDiceSimilarity(a, b), 0.32, 1e-9);
  // The overlap must exceed half of the microphone segment: 1 s of 2 s is not enough, 1.01 s is.
  // The 0.32 match removes a segment only at the low confidence of 0.35; at 0.45, or with no
  // confidence given, it stays. Segments of zero or negative length are kept even when the text is
  // identical.
  const std::vector<EchoCase> cases = {
      {"blanks, punctuation and case", mic(0, 2, "Hello, World!"), {speaker(0, 2, "hello world")}, true},
      {"different words", mic(0, 2, "good morning"), {speaker(0, 2, "see you later")}, false},
      {"exactly half covered", mic(0, 2, "hello world"), {speaker(1, 3, "hello world")}, false},
      {"a little more than half", mic(0, 2, "hello world"), {speaker(0.99, 3, "hello world")}, true},
      {"no overlap", mic(0, 2, "hello world"), {speaker(2, 4, "hello world")}, false},
      {"joined quarters", mic(0, 4, whole), quarters, true},
      {"low confidence, weak match", mic(0, 2, a, 0.35), {speaker(0, 2, b)}, true},
      {"higher confidence, weak match", mic(0, 2, a, 0.45), {speaker(0, 2, b)}, false},
      {"no confidence, weak match", mic(0, 2, a), {speaker(0, 2, b)}, false},
      {"zero duration", mic(1, 1, "hello world"), {speaker(0, 2, "hello world")}, false},
      {"negative duration", mic(2, 1, "hello world"), {speaker(0, 2, "hello world")}, false},
  };
  for (const EchoCase& c : cases) {
    std::vector<TranscriptSegment> segments = c.speakers;
    // The microphone segment goes in first and the sort is stable, so on equal starts it comes
    // before the speaker segment it repeats. The sweep has to find the echo in that order too.
    segments.insert(segments.begin(), c.mic);
    segments = TranscriptSegment::stableSortedByStart(segments);
    const auto kept = removeEchoDuplicateSegments(segments);
    EXPECT_EQ(kept.size(), segments.size() - (c.removed ? 1 : 0)) << c.name;
    // The decision on a single segment must agree with what the sweep did.
    EXPECT_EQ(isEchoOfSpeakerSegments(c.mic, c.speakers), c.removed) << c.name;
  }
  for (const auto& quarter : quarters) EXPECT_LT(bigramDiceSimilarity(whole, quarter.text), 0.5);
}

TEST(EchoDuplicates, OnlyMicrophoneSegmentsGoAndOrderIsKept) {
  const std::vector<TranscriptSegment> noSpeaker = {mic(0, 1, "a b"), {0, 1, TranscriptChannel::mixed, "a b"}};
  // With no speaker segment there is nothing to echo, so the list comes back unchanged although
  // its two texts are the same.
  EXPECT_EQ(removeEchoDuplicateSegments(noSpeaker), noSpeaker);
  const std::vector<TranscriptSegment> segments = {
      speaker(0, 5, "long shared sentence"), mic(0.5, 2, "long shared sentence"),
      {0.5, 2, TranscriptChannel::mixed, "long shared sentence"}, mic(3, 4, "my own words"),
      speaker(6, 7, "short reply"), mic(6, 7, "Short reply.")};
  const auto kept = removeEchoDuplicateSegments(segments);
  // Segments 1 and 5 go. The mixed segment 2 stays despite its matching text, and segment 3 stays
  // because its words differ, although the speaker segment from 0 to 5 covers it.
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], segments[0]);
  EXPECT_EQ(kept[1], segments[2]);
  EXPECT_EQ(kept[2], segments[3]);
  EXPECT_EQ(kept[3], segments[4]);
}

TEST(EchoDuplicates, ALongSystemAudioSegmentStillReachesLaterMicrophoneSegments) {
  // The sweep must look past speaker segments that start later but end earlier.
  const std::vector<TranscriptSegment> segments = {speaker(0, 100, "the whole long monologue"),
                                                   speaker(10, 11, "aside"), mic(50, 52, "The whole long monologue")};
  // The aside ended at 11, but the monologue that began before it still covers 50 to 52, so the
  // microphone segment is removed and the two speaker segments remain.
  EXPECT_EQ(removeEchoDuplicateSegments(segments).size(), 2u);
}

}  // namespace
}  // namespace ostrel
