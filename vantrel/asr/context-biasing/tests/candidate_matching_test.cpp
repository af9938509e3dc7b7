#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rescorer_test_support.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer.h"

namespace vantrel {
namespace {

using testing::letterRescorer;
using testing::letterTerm;

std::vector<std::string> listed(const std::vector<VocabularyRescorer::CandidateMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.push_back(m.term.text + "/" + std::to_string(m.spanLength));
  return out;
}

TEST(CandidateMatchingTest, SortedBySimilarityThenLongerSpan) {
  const std::string w = "abcdefghijklmnopqrst";  // 20 letters
  const std::string p = "uvwxyzabcdefghijklmn";
  std::string twoOff = w;
  twoOff[3] = 'z';
  twoOff[9] = 'z';
  std::string oneOff = w;
  oneOff[5] = 'z';
  std::string joinedFourOff = w + p;
  for (int i : {1, 11, 21, 31}) joinedFourOff[static_cast<std::size_t>(i)] = 'z';
  // Produced as 0.9/1, 0.9/2, 0.95/1.
  const auto rescorer = letterRescorer({letterTerm(twoOff), letterTerm(joinedFourOff), letterTerm(oneOff)});
  const auto matches = rescorer.findCandidateMatches(w, {p}, std::nullopt, 0.85f);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(listed(matches), (std::vector<std::string>{oneOff + "/1", joinedFourOff + "/2", twoOff + "/1"}));
  EXPECT_FLOAT_EQ(matches[0].similarity, 0.95f);
  EXPECT_EQ(matches[1].similarity, matches[2].similarity);
}

TEST(CandidateMatchingTest, LinearScanSpans) {
  const auto rescorer = letterRescorer({letterTerm("zzzz"), letterTerm("abcdef"), letterTerm("ab cd")});
  // Threshold 0 keeps every one-word term alone; without following words nothing else.
  EXPECT_EQ(listed(rescorer.findCandidateMatches("ab", {}, std::nullopt, 0.0f)),
            (std::vector<std::string>{"abcdef/1", "zzzz/1"}));
  // Glued compounds and phrases; w+p+q of five characters is not tried, of six it is.
  // ("abcde" would score 0.76 against "abcdef".)
  EXPECT_EQ(listed(rescorer.findCandidateMatches("ab", {"cd", "e"}, std::nullopt, 0.6f)),
            (std::vector<std::string>{"ab cd/2", "ab cd/3"}));
  EXPECT_EQ(listed(rescorer.findCandidateMatches("ab", {"cd", "ef"}, std::nullopt, 0.6f)),
            (std::vector<std::string>{"abcdef/3", "ab cd/2", "ab cd/3"}));
  // An empty first following word: no compound ("abcdef" would match "abcdef" exactly).
  EXPECT_EQ(listed(rescorer.findCandidateMatches("abcd", {"", "ef"}, std::nullopt, 0.65f)),
            (std::vector<std::string>{"abcdef/1"}));
  EXPECT_TRUE(rescorer.findCandidateMatches("", {"ab"}, std::nullopt, 0.0f).empty());
}

TEST(CandidateMatchingTest, TreeRadiusOfShortQueries) {
  std::vector<CustomVocabularyTerm> terms{letterTerm("abcde", 0.0f)};
  auto rescorer = letterRescorer(terms);
  rescorer.useBKTree = true;
  rescorer.bkTree = BKTree(terms);
  // "ab" searches as if it had three characters: radius 3 at threshold 0, so "abcde" (3 away) is found.
  EXPECT_EQ(listed(rescorer.findCandidateMatches("ab", {}, 0.0f, 0.5f)), (std::vector<std::string>{"abcde/1"}));
  rescorer.bkTreeMaxDistance = 2;
  EXPECT_TRUE(rescorer.findCandidateMatches("ab", {}, 0.0f, 0.5f).empty());
  // A stricter lowest threshold narrows the radius: 1 - 0.5 = 0.5 of three characters is 1.
  rescorer.bkTreeMaxDistance = 3;
  EXPECT_TRUE(rescorer.findCandidateMatches("ab", {}, 0.5f, 0.5f).empty());
  // Phrases are searched with one more than the cap.
  std::vector<CustomVocabularyTerm> phrase{letterTerm("ab cdefg")};
  rescorer.vocabulary.terms = phrase;
  rescorer.bkTree = BKTree(phrase);
  rescorer.bkTreeMaxDistance = 3;
  EXPECT_EQ(listed(rescorer.findCandidateMatches("ab", {"c"}, 0.0f, 0.0f)), (std::vector<std::string>{"ab cdefg/2"}));
}

}  // namespace
}  // namespace vantrel
