/*
 * Checks the rescorer's shared steps one at a time: text cleaning and similarity, word timings,
 * configuration and bonus, the CTC comparison of one candidate, and the application of accepted
 * replacements. The text functions are static and need no rescorer. The bonus, comparison and
 * apply tests use one with an empty vocabulary, because candidates and pending replacements are
 * made by hand. The expected numbers follow from the formulas under test, so a changed constant
 * has to be changed here too.
 */
#include "vantrel/asr/context-biasing/vocabulary_rescorer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/log/log_sinks.h"
#include "rescorer_test_support.h"

namespace vantrel {
namespace {

using testing::letterIds;
using testing::letterRescorer;
using testing::letterTerm;
using Rescorer = VocabularyRescorer;
constexpr float kVocabularyRescorerInf = std::numeric_limits<float>::infinity();

// Punctuation goes without leaving a space, so "a.b" becomes "ab", while the two spaces in "a . b"
// shrink to one. The carriage return is dropped like punctuation, and the newline after it becomes
// a trailing space that is trimmed.
TEST(VocabularyRescorerTextTest, Normalize) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello,  World!", "hello world"},
      {"e-mail's", "e-mail's"},
      {"a.b", "ab"},
      {"a . b", "a b"},
      {"?!.,;", ""},
      {"\tTab\nand line\r\n", "tab and line"},
      {"  lead  ", "lead"},
      {"Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC 42\xE2\x80\x94x", "caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC 42x"},
      {"a\xC2\xA0" "b", "ab"},  // no-break space is other white space: dropped
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Rescorer::normalize(text), expected) << text;
}

// The edits, divided by the longer length, are taken off 1: "abc" against "abd" gives 2/3. Against
// an empty string everything is an edit, hence 0, while two empty strings count as equal.
TEST(VocabularyRescorerTextTest, SimilarityOverCharacters) {
  EXPECT_EQ(Rescorer::stringSimilarity("", ""), 1.0f);
  EXPECT_FLOAT_EQ(Rescorer::stringSimilarity("abc", "abd"), 1.0f - 1.0f / 3.0f);
  EXPECT_EQ(Rescorer::stringSimilarity("ABC", "abc"), 1.0f);
  EXPECT_EQ(Rescorer::stringSimilarity("abc", ""), 0.0f);
  // é written composed and decomposed is one character either way.
  EXPECT_EQ(Rescorer::stringSimilarity("caf\xC3\xA9", "cafe\xCC\x81"), 1.0f);
  // Counting bytes would give two edits over five, 0.6; the 0.75 shows that é counts as one
  // character.
  EXPECT_FLOAT_EQ(Rescorer::stringSimilarity("caf\xC3\xA9", "cafe"), 0.75f);
}

TEST(VocabularyRescorerTextTest, WordTimingsFromTokens) {
  const std::string mark = "\xE2\x96\x81";
  const auto words = Rescorer::buildWordTimings({{mark + "vec", 1, 0.0, 0.2, 1}, {"tor", 2, 0.2, 0.4, 1},
                                                 {"<blank>", 3, 0.4, 0.5, 1}, {mark + "is", 4, 0.5, 0.6, 1},
                                                 {"<pad>", 5, 0.6, 0.7, 1}, {"", 6, 0.7, 0.8, 1}});
  // The blank runs to 0.5 and the padding to 0.7, yet "vector" ends at 0.4 and "is" at 0.6:
  // skipped tokens do not lengthen a word.
  EXPECT_EQ(words, (std::vector<RescorerWordTiming>{{"vector", 0.0, 0.4}, {"is", 0.5, 0.6}}));
  // A first token without a mark opens a word as it is; a space also starts a word; a lone
  // mark gives no word.
  EXPECT_EQ(Rescorer::buildWordTimings({{"ing", 1, 1.0, 1.1, 1}, {" it", 2, 1.1, 1.2, 1}, {mark, 3, 1.2, 1.3, 1}}),
            (std::vector<RescorerWordTiming>{{"ing", 1.0, 1.1}, {"it", 1.1, 1.2}}));
  EXPECT_TRUE(Rescorer::buildWordTimings({}).empty());
}

TEST(VocabularyRescorerTextTest, WordsInATimeRange) {
  const auto words = testing::timedWords({"a", "b", "c", "d"}, 1.0);  // [0,1] [1,2] [2,3] [3,4]
  // The word a ends at 1.0, before the range opens, and d starts at 3.0, after it closes.
  EXPECT_EQ(Rescorer::wordIndicesInTimeRange(words, 1.2, 2.5), (std::vector<std::int64_t>{1, 2}));
  // Words 1 and 2 both touch 2.0, but a range without length is turned away before the words are
  // looked at.
  EXPECT_EQ(Rescorer::wordIndicesInTimeRange(words, 2.0, 2.0), (std::vector<std::int64_t>{}));
  EXPECT_EQ(Rescorer::wordIndicesInTimeRange(words, 3.0, 1.0), (std::vector<std::int64_t>{}));
  // A range in a pause: the word whose middle is nearest, the earlier one on a tie.
  const std::vector<RescorerWordTiming> gapped{{"a", 0, 1}, {"b", 3, 4}, {"c", 5, 6}};
  // The middle is 1.85, which lies 1.35 from the middle of a and 1.65 from that of b.
  EXPECT_EQ(Rescorer::wordIndicesInTimeRange(gapped, 1.5, 2.2), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(Rescorer::wordIndicesInTimeRange(gapped, 2.4, 2.9), (std::vector<std::int64_t>{1}));
  // The middle, 4.5, is exactly 1.0 from the middles of both b and c.
  EXPECT_EQ(Rescorer::wordIndicesInTimeRange(gapped, 4.2, 4.8), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(Rescorer::wordIndicesInTimeRange({}, 0, 1).empty());
}

// A capital is only ever added, so "NASA" is not lowered to suit "nasa". É takes two bytes, so the
// last case fails if the first byte is taken for the first letter.
TEST(VocabularyRescorerTextTest, CapitalisationFollowsTheFirstLetterOnly) {
  EXPECT_EQ(Rescorer::matchCapitalization("Cubernetes", "kubernetes"), "Kubernetes");
  EXPECT_EQ(Rescorer::matchCapitalization("cubernetes", "kubernetes"), "kubernetes");
  EXPECT_EQ(Rescorer::matchCapitalization("Iphone", "iPhone"), "IPhone");
  EXPECT_EQ(Rescorer::matchCapitalization("nasa", "NASA"), "NASA");
  EXPECT_EQ(Rescorer::matchCapitalization("", "term"), "term");
  EXPECT_EQ(Rescorer::matchCapitalization("\xC3\x89tude", "\xC3\xA9tude"), "\xC3\x89tude");
}

// With a reference of 3 tokens, 6 give 4.5 * (1 + 0.3 * log2(2)) = 5.85 and 12 give 4.5 * 1.6 =
// 7.2. Up to 3 the base is unchanged, as the default pivot of 1 switches the taper off.
TEST(VocabularyRescorerConfigTest, AdaptiveBonus) {
  const auto rescorer = letterRescorer({});
  for (std::int64_t n : {1, 2, 3}) EXPECT_FLOAT_EQ(rescorer.adaptiveCbw(n, 4.5f), 4.5f) << n;
  EXPECT_NEAR(rescorer.adaptiveCbw(6, 4.5f), 5.85f, 1e-5);
  EXPECT_NEAR(rescorer.adaptiveCbw(12, 4.5f), 7.2f, 1e-5);
  // The values are positional: reference 3, pivot 4, exponent 2. Two tokens give (2/4)^2 = 0.25 of
  // the base, while four are no longer below the pivot and already get the growth for long terms.
  auto tapered = letterRescorer({}, {true, 3, 4, 2.0f, 0, 0, true});
  EXPECT_FLOAT_EQ(tapered.adaptiveCbw(2, 4.5f), 1.125f);
  EXPECT_FLOAT_EQ(tapered.adaptiveCbw(0, 4.5f), 4.5f * 0.0625f);  // counted as one token
  EXPECT_FLOAT_EQ(tapered.adaptiveCbw(4, 4.5f), 4.5f * (1.0f + 0.3f * std::log2(4.0f / 3.0f)));
  auto plain = letterRescorer({}, {false, 3, 4, 2.0f, 0, 0, true});
  EXPECT_FLOAT_EQ(plain.adaptiveCbw(12, 4.5f), 4.5f);
}

// fromEnvironment reads the variables on every call, unlike defaultConfig, which keeps its first
// result. The defaults hold only if the variables are not already set for the process. EXPECT
// rather than ASSERT lets the test reach the unsetenv calls after a failed check, so later tests
// do not inherit the values.
TEST(VocabularyRescorerConfigTest, EnvironmentOverridesTheDefaults) {
  const auto defaults = Rescorer::Config::fromEnvironment();
  EXPECT_TRUE(defaults.useAdaptiveThresholds);
  EXPECT_EQ(defaults.referenceTokenCount, 3);
  EXPECT_EQ(defaults.shortTermCbwTaperPivot, 1);
  EXPECT_EQ(defaults.shortTermCbwTaperExponent, 2.0f);
  EXPECT_EQ(defaults.spotterRescueMinSimilarity, 0.0f);
  EXPECT_TRUE(defaults.spotterRescueEnabled);
  ::setenv("VANTREL_CBW_TAPER_PIVOT", "four", 1);
  ::setenv("VANTREL_SPOTTER_RESCUE", "Off", 1);
  ::setenv("VANTREL_SPOTTER_MIN_SIM_MULTI", "0.4", 1);
  // "four" is no number, so the pivot keeps its default of 1, and "Off" is accepted with its
  // capital.
  auto read = Rescorer::Config::fromEnvironment();
  EXPECT_EQ(read.shortTermCbwTaperPivot, 1);
  EXPECT_FALSE(read.spotterRescueEnabled);
  EXPECT_FLOAT_EQ(read.spotterRescueMultiWordMinSimilarity, 0.4f);
  ::setenv("VANTREL_CBW_TAPER_PIVOT", "4", 1);
  EXPECT_EQ(Rescorer::Config::fromEnvironment().shortTermCbwTaperPivot, 4);
  ::unsetenv("VANTREL_CBW_TAPER_PIVOT");
  ::unsetenv("VANTREL_SPOTTER_RESCUE");
  ::unsetenv("VANTREL_SPOTTER_MIN_SIM_MULTI");
}

TEST(VocabularyRescorerConfigTest, CreateLoadsTheTokenizerOrFails) {
  const auto missing = std::filesystem::temp_directory_path() / "no-such-ctc-folder-for-rescorer";
  // Naming a folder makes create load from there and not from the model cache, so the outcome does
  // not depend on what the machine has cached.
  auto failed = Rescorer::create(CtcKeywordSpotter(CtcModels{}, 27), {}, Rescorer::Config{}, missing);
  // Stops the test here on an unexpected success, since the next line reads an error that exists
  // only on failure.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CtcTokenizerError::Case::tokenizerNotFound);
}

// A short span whose CTC frames spell "kubernetes".
Rescorer::CTCMatchCandidate candidate(const std::string& heard, const std::string& term, std::int64_t span = 1) {
  std::vector<std::int64_t> indices;
  for (std::int64_t i = 0; i < span; ++i) indices.push_back(i);
  // Eleven symbols of two 40 ms frames end at 0.88 s. The similarity of 0.8 plays no part in the
  // comparison's decision; it is only logged there.
  return {heard, term, letterIds(term), 0.8f, span, indices, 0.0, 0.88};
}

TEST(VocabularyRescorerCompareTest, TheBoostedTermMustBeatTheWordsStrictly) {
  // The mark is surer than the letters, so the ids with the mark score best.
  const auto frames = testing::spelledFrames("kubernetes", 2, 0.9f, 0.99f);
  const double f = 0.04;
  auto rescorer = letterRescorer({});
  const auto won = rescorer.compareCtcScores(candidate("Cubernetes", "kubernetes"), frames, f, 4.5f, 0.5);
  EXPECT_TRUE(won.shouldReplace);
  EXPECT_EQ(won.replacement, "Kubernetes");
  EXPECT_LT(won.originalScore, won.boostedVocabScore);
  EXPECT_TRUE(won.reason.starts_with("CTC-vs-CTC: 'kubernetes'=")) << won.reason;
  // Both encodings are the term's own ids: equal scores keep the words, any bonus replaces.
  rescorer.config.useAdaptiveThresholds = false;
  // Term and words have the same ids and window, so without a bonus the scores match. This needs
  // the marked ids to beat the unmarked ones, or the term's score would be the higher.
  const auto equal = rescorer.compareCtcScores(candidate("Kubernetes", "kubernetes"), frames, f, 0.0f, 0.5);
  EXPECT_EQ(equal.originalScore, equal.boostedVocabScore);
  EXPECT_FALSE(equal.shouldReplace);
  EXPECT_TRUE(rescorer.compareCtcScores(candidate("Kubernetes", "kubernetes"), frames, f, 0.01f, 0.5).shouldReplace);
  // A span outside the frames scores the term minus infinity: never a replacement.
  auto late = candidate("cubernetes", "kubernetes");
  // The start, frame 750 less a margin of 12, lies far past the 22 frames there are, and no finite
  // bonus lifts minus infinity.
  late.spanStartTime = 30.0;
  late.spanEndTime = 31.0;
  const auto outside = rescorer.compareCtcScores(late, frames, f, 4.5f, 0.5);
  EXPECT_EQ(outside.boostedVocabScore, -kVocabularyRescorerInf);
  EXPECT_FALSE(outside.shouldReplace);
  // Two words: the multi-word label, the case of the first word.
  const auto multi = rescorer.compareCtcScores(candidate("cuber Netes", "kubernetes", 2), frames, f, 4.5f, 0.5);
  EXPECT_TRUE(multi.reason.starts_with("CTC-vs-CTC (multi-word): ")) << multi.reason;
  // Only "cuber" is looked at for the case; the capital in "Netes" has no effect.
  EXPECT_EQ(multi.replacement, "kubernetes");
}

// Even a bonus of 100 changes nothing: without a tokenizer the words cannot be encoded, so there
// is no score to set against the term's.
TEST(VocabularyRescorerCompareTest, DeclinesWithoutATokenizer) {
  auto rescorer = letterRescorer({});
  rescorer.ctcTokenizer = nullptr;
  rescorer.debugMode = true;
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  const auto result =
      rescorer.compareCtcScores(candidate("cubernetes", "kubernetes"), testing::spelledFrames("kubernetes"), 0.04, 100.0f, 0.5);
  EXPECT_FALSE(result.shouldReplace);
  EXPECT_EQ(result.originalScore, -kVocabularyRescorerInf);
  EXPECT_EQ(result.reason, "No tokenizer available");
  EXPECT_EQ(result.replacement, "kubernetes");
  EXPECT_TRUE(sink->contains("  [WARN] No tokenizer - skipping CTC comparison for 'kubernetes'"));
}

TEST(VocabularyRescorerApplyTest, BucketsThenShorterSpansThenSimilarity) {
  const auto rescorer = letterRescorer({});
  auto words = testing::timedWords({"one", "two", "three"});
  // applyReplacements does not read shouldReplace: being in the list is what counts as accepted,
  // and the scores are only copied to the results.
  const auto pending = [](std::vector<std::int64_t> span, float similarity, std::string term) {
    Rescorer::PendingReplacement p;
    p.candidate.originalPhrase = "phrase";
    p.candidate.spanIndices = span;
    p.candidate.spanLength = static_cast<std::int64_t>(span.size());
    p.candidate.similarity = similarity;
    p.result = {true, -5.0f, -1.0f, std::move(term), "why"};
    p.similarity = similarity;
    return p;
  };
  // 0.86 and 0.84 share a bucket, so the one-word candidate wins; the 0.95 bucket comes first.
  std::set<std::int64_t> used;
  std::vector<RescoringResult> results;
  const auto out = rescorer.applyReplacements(
      {pending({0, 1}, 0.86f, "PAIR"), pending({1}, 0.84f, "SINGLE"), pending({2}, 0.95f, "BEST")}, words, used, results);
  // BEST takes word 2 and SINGLE word 1, so PAIR, which needs words 0 and 1, is dropped whole and
  // "one" stays.
  EXPECT_EQ(out.text, "one SINGLE BEST");
  ASSERT_EQ(out.replacements.size(), 2u);
  // Results come in the order of application, not of the words.
  EXPECT_EQ(*out.replacements[0].replacementWord, "BEST");
  EXPECT_EQ(*out.replacements[1].replacementWord, "SINGLE");
  EXPECT_TRUE(out.wasModified);
  // A two-word replacement takes the first word's place and removes the second.
  words = testing::timedWords({"one", "two", "three"});
  // The call reads the used set and appends to the results, so leftovers from the first round
  // would block words 1 and 2 and add to the count.
  used.clear();
  results.clear();
  // Bucket 18 goes before bucket 14, so here the longer span is applied first and LATE finds word
  // 1 taken.
  const auto pair = rescorer.applyReplacements({pending({0, 1}, 0.9f, "PAIR"), pending({1}, 0.7f, "LATE")}, words, used, results);
  EXPECT_EQ(pair.text, "PAIR three");
  EXPECT_EQ(pair.replacements.size(), 1u);
  EXPECT_EQ(used, (std::set<std::int64_t>{0, 1}));
}

}  // namespace
}  // namespace vantrel
