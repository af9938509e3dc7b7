/*
 * Checks that a tree search returns the terms whose lower-cased text lies within a given edit
 * distance of the query. Small hand-made trees cover the edge cases, and random words compare the
 * search with a plain scan. Both go through `textsOf`, which makes results comparable as sorted
 * strings.
 */
#include "vantrel/asr/context-biasing/bk_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "vantrel/shared/string_utils.h"

namespace vantrel {
namespace {

// Sorting removes the order of the search from the comparison. Upper-case bytes sort first, so
// "Kafka@0" precedes "kafka@0" in the expected lists.
std::vector<std::string> textsOf(const std::vector<BKTree::SearchResult>& results) {
  std::vector<std::string> texts;
  for (const auto& result : results) texts.push_back(result.term.text + "@" + std::to_string(result.distance));
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(BKTreeTest, EmptyTreeFindsNothing) {
  const BKTree tree(std::vector<CustomVocabularyTerm>{});
  EXPECT_TRUE(tree.isEmpty());
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_EQ(tree.termCount, 0);
  EXPECT_TRUE(tree.search("anything", 10).empty());
}

TEST(BKTreeTest, DuplicatesStayFindableAndRadiusZeroIsEquality) {
  const BKTree tree({CustomVocabularyTerm("Kafka"), CustomVocabularyTerm("kafka"), CustomVocabularyTerm("Karma"),
                     CustomVocabularyTerm("Java")});
  EXPECT_EQ(tree.termCount, 4);
  // Both spellings lower-case to the same text, at distance 0 from each other, and neither may
  // replace the other.
  EXPECT_EQ(textsOf(tree.search("KAFKA", 0)), (std::vector<std::string>{"Kafka@0", "kafka@0"}));
  EXPECT_EQ(textsOf(tree.search("kafka", 1)), (std::vector<std::string>{"Kafka@0", "kafka@0"}));
  // Karma needs two substitutions, f to r and k to m, so it appears at radius 2 but not at 1.
  EXPECT_EQ(textsOf(tree.search("kafka", 2)), (std::vector<std::string>{"Kafka@0", "Karma@2", "kafka@0"}));
  EXPECT_TRUE(tree.search("kafka", -1).empty());
  const auto found = tree.search("java", 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].normalizedText, "java");
}

// The pruned search finds exactly what a scan of every term finds.
TEST(BKTreeTest, SearchAgreesWithAScanOfEveryTerm) {
  // The fixed seed repeats the same words on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  const std::string letters = "abcde\xC3\xA9";  // a few letters and é, so that distances repeat
  const auto word = [&] {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 7);
    for (int i = 0; i < length; ++i) {
      // Pick 5 takes both bytes of é from offset 5, so no word contains half a character.
      const auto pick = random() % 6;
      text += pick == 5 ? letters.substr(5) : letters.substr(pick, 1);
    }
    return text;
  };
  std::vector<CustomVocabularyTerm> terms;
  for (int i = 0; i < 300; ++i) terms.emplace_back(word());
  const BKTree tree(terms);
  for (int trial = 0; trial < 60; ++trial) {
    const std::string query = word();
    // Cycles through radii 0 to 3, fifteen queries each.
    const std::int64_t radius = trial % 4;
    std::vector<std::string> expected;
    for (const auto& term : terms) {
      // The alphabet is already lower case, so the query can be compared as it is.
      const auto d = StringUtils::levenshteinDistance(query, term.textLowercased);
      if (d <= radius) expected.push_back(term.text + "@" + std::to_string(d));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(textsOf(tree.search(query, radius)), expected) << query << " r=" << radius;
  }
}

}  // namespace
}  // namespace vantrel
