/*
 * Checks the sequence matchers against hand-worked lists of numbers and letters, with a literal
 * SequenceMatch or its absence as the expected result. The calls in the first test run while its
 * table is being built, and the loop afterwards only compares, naming the case that failed.
 */
#include "vantrel/asr/sequence_matching.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using Ids = std::vector<std::int64_t>;

TEST(SequenceMatching, OverlapsAndDuplicates) {
  struct Case {
    const char* name;
    std::optional<SequenceMatch> found;
    std::optional<SequenceMatch> expected;
  };
  // A match reads as start in the first list, start in the second, then length: {1, 2, 3, 4} and
  // {3, 4, 5} share 3, 4 from index 2 and index 0, hence {2, 0, 2}.
  const std::vector<Case> cases = {
      {"suffix-prefix of two", findSuffixPrefixOverlap({1, 2, 3, 4}, {3, 4, 5}, 10), SequenceMatch{2, 0, 2}},
      {"one element is never an overlap", findSuffixPrefixOverlap({1, 2, 3, 4}, {4, 5}, 10), std::nullopt},
      {"maximum overlap 1", findSuffixPrefixOverlap({7, 7}, {7, 7}, 1), std::nullopt},
      {"longest first", findSuffixPrefixOverlap({7, 7, 7}, {7, 7, 7, 8}, 10), SequenceMatch{0, 0, 3}},
      {"duplicate inside both", findDuplicateSequence({9, 1, 2, 3}, {5, 1, 2, 3, 6}, 4, 20), SequenceMatch{1, 1, 3}},
      {"duplicate limit 20, overlap 20", findDuplicateSequence({9, 1, 2, 3}, {5, 1, 2, 3, 6}, 20, 20),
       SequenceMatch{1, 1, 3}},
      {"right-start limit 1", findDuplicateSequence({9, 1, 2, 3}, {5, 1, 2, 3, 6}, 4, 1), std::nullopt},
      {"run before the left search region", findDuplicateSequence({1, 2, 9, 9, 9}, {1, 2}, 3, 20), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.found, c.expected);
  }
}

TEST(SequenceMatching, LongestCommonSubsequenceWalksAlongTheSecondOnTies) {
  auto equal = [](char a, char b) { return a == b; };
  EXPECT_EQ(longestCommonSubsequenceMatches(std::vector<char>{'a', 'b', 'c'}, std::vector<char>{'a', 'c'}, equal),
            (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
  // Either letter would give a common subsequence of length one; the tie goes to 'y', at index 1
  // of the first and 0 of the second.
  EXPECT_EQ(longestCommonSubsequenceMatches(std::vector<char>{'x', 'y'}, std::vector<char>{'y', 'x'}, equal),
            (std::vector<SequenceMatch>{{1, 0, 1}}));
  EXPECT_TRUE(longestCommonSubsequenceMatches(std::vector<char>{'x'}, std::vector<char>{'y'}, equal).empty());
}

}  // namespace
}  // namespace vantrel
