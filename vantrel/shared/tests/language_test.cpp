/*
 * Checks the language table, the per-script text tests and the choice of a decoder token that fits
 * a script. The token tests share a small vocabulary and vary ids and logits, so filtering,
 * ranking and probability can be told apart.
 */
#include "vantrel/shared/language.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel {
namespace {

TEST(Language, CodesAndScripts) {
  EXPECT_EQ(allLanguages().size(), 28u);
  EXPECT_EQ(allLanguages().front(), Language::english);
  EXPECT_EQ(allLanguages().back(), Language::greek);
  // Round trip: each listed code must lead back to its own language, which also rules out
  // duplicate codes.
  for (Language language : allLanguages()) EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
  // Lookup is exact: case is not folded and a region suffix is not stripped.
  EXPECT_EQ(languageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(languageFromRawValue("en-US"), std::nullopt);
  EXPECT_EQ(script(Language::bosnian), Script::latin);
  EXPECT_EQ(script(Language::russian), Script::cyrillic);
  EXPECT_EQ(script(Language::serbian), Script::cyrillic);
  EXPECT_EQ(script(Language::greek), Script::greek);
  EXPECT_EQ(rawValue(Language::slovenian), "sl");
}

TEST(Language, ScriptTests) {
  EXPECT_FALSE(containsNonLatinScalar(""));
  // The literal is split because a hex escape runs on through hex digits and would swallow the "e"
  // after \xA9.
  EXPECT_FALSE(containsNonLatinScalar("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, 12!"));
  EXPECT_TRUE(containsNonLatinScalar("\xD0\xB4\xD0\xB0"));  // да
  // Digits, commas and spaces belong to no script, so they pass here too.
  EXPECT_FALSE(containsNonCyrillicScalar("\xD0\xB4\xD0\xB0, 12"));
  EXPECT_TRUE(containsNonCyrillicScalar("da"));
  EXPECT_FALSE(containsNonGreekScalar("\xCE\xBD\xCE\xB1\xCE\xB9"));  // ναι
  EXPECT_TRUE(containsNonGreekScalar("nai"));
  // A byte that can't occur in UTF-8 counts as non-Latin.
  EXPECT_TRUE(containsNonLatinScalar("\xFF"));
}

TEST(Language, BestMatchingTokenKeepsToTheScript) {
  const std::unordered_map<int, std::string> vocabulary = {
      {1, "\xE2\x96\x81hello"}, {2, "\xE2\x96\x81\xD0\xBF\xD1\x80\xD0\xB8"}, {3, "\xE2\x96\x81"}};
  auto choice = bestMatchingToken(Script::cyrillic, {1, 2}, {5, 3}, vocabulary);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tokenId, 2);
  // The softmax covers both candidates, the rejected Latin one included: exp(-2) / (1 + exp(-2))
  // is about 0.119, not 1.
  EXPECT_NEAR(choice->probability, std::exp(3.0 - 5.0) / (1 + std::exp(3.0 - 5.0)), 1e-6);

  // An id the vocabulary lacks is kept, and with the largest logit it wins.
  choice = bestMatchingToken(Script::cyrillic, {1, 2, 99}, {5, 3, 7}, vocabulary);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tokenId, 99);
  // A piece that is only the word-start mark is kept as well; ties go to the earlier one.
  choice = bestMatchingToken(Script::greek, {3, 99}, {2, 2}, vocabulary);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tokenId, 3);
  // Three ids but two logits: only two candidates.
  choice = bestMatchingToken(Script::latin, {2, 1, 99}, {1, 4}, vocabulary);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->tokenId, 1);
  EXPECT_FALSE(bestMatchingToken(Script::latin, {2}, {1}, vocabulary));
  EXPECT_FALSE(bestMatchingToken(Script::latin, {}, {1}, vocabulary));
  // Infinity minus itself is NaN, yet the token is still chosen and its probability is 0.
  choice = bestMatchingToken(Script::latin, {1}, {INFINITY}, vocabulary);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->probability, 0.0f);
}

}  // namespace
}  // namespace vantrel
