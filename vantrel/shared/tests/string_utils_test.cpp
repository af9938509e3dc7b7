/*
 * Checks edit distance over texts and over generic sequences, where the unit for text is the
 * user-visible character, not the byte or scalar.
 */
#include "vantrel/shared/string_utils.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(StringUtils, LevenshteinDistanceOfTexts) {
  // A swap costs two edits ("ab" to "ba"), as there is no transposition step.
  struct Case {
    const char* a;
    const char* b;
    int distance;
  } cases[] = {
      {"", "abc", 3}, {"abc", "", 3}, {"flaw", "lawn", 2}, {"ab", "ba", 2}, {"kitten", "sitting", 3},
      {"caf\xC3\xA9", "cafe\xCC\x81", 0},       // é as one scalar and as e + combining accent
      {"caf\xC3\xA9", "cafe", 1},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x91\x8D", 1},  // one cluster against another
  };
  for (const auto& c : cases) EXPECT_EQ(StringUtils::levenshteinDistance(std::string_view(c.a), std::string_view(c.b)), c.distance) << c.a << " / " << c.b;
}

TEST(StringUtils, GenericElementsCompareWithTheirEquality) {
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{"the", "cat"}, std::vector<std::string>{"a", "cat"}), 1);
  // The e and its combining accent make one character, x the other.
  EXPECT_EQ(StringUtils::characters("e\xCC\x81x").size(), 2u);
}

}  // namespace
}  // namespace vantrel
