/*
 * Checks the offsets and groups of regex matches, the case option and refused patterns, then
 * numbers in words and the character property tests.
 */
#include "platform/text/regex.h"

#include <gtest/gtest.h>

#include "platform/text/character_properties.h"
#include "platform/text/number_text.h"

namespace platform::text {
namespace {

TEST(Regex, MatchesGiveByteRangesAndUnmatchedGroups) {
  // The look-behind keeps a match from starting inside a run of digits. The optional x lets group
  // 2 stay out of a match.
  auto regex = Regex::compile("(?<![0-9])([0-9]+)(x)?");
  ASSERT_TRUE(regex.has_value());
  // In bytes, "12x" covers 2 to 5 and "34" covers 7 to 9.
  const std::string text = "é12x a34";  // é takes two bytes
  const auto found = regex->matches(text);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text(text, 0), "12x");
  EXPECT_EQ(found[0].whole().begin, 2u);
  EXPECT_EQ(found[1].text(text, 1), "34");
  // text gives an empty view both for an unmatched group and for one that matched nothing, so only
  // matched tells them apart.
  EXPECT_FALSE(found[1].groups[2].matched());
  EXPECT_EQ(found[1].text(text, 2), "");
}

TEST(Regex, CaseInsensitiveUnicodeClassesAndBadPatterns) {
  auto tag = Regex::compile("<sub\\s+([^>]+)>", {.caseInsensitive = true});
  // Stops the test here if the pattern failed, before the empty optional would be dereferenced.
  ASSERT_TRUE(tag.has_value());
  EXPECT_TRUE(tag->contains("<SUB alias='x'>"));
  // Without the option the same pattern is case-sensitive and misses.
  EXPECT_FALSE(Regex::compile("<sub\\s+([^>]+)>")->contains("<SUB alias='x'>"));
  // \d takes every decimal digit, not only ASCII ones.
  EXPECT_TRUE(Regex::compile("^\\d+$")->contains("\xD9\xA1\xD9\xA2"));
  EXPECT_FALSE(Regex::compile("(unclosed").has_value());
}

TEST(NumberText, SpellsOutEnglishCardinals) {
  const struct {
    int64_t value;
    const char* words;
  } cases[] = {
      {0, "zero"},
      {21, "twenty-one"},
      {1234, "one thousand two hundred thirty-four"},
      {-5, "minus five"},
      {1000000, "one million"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText::spellOut(c.value), c.words) << c.value;
}

TEST(CharacterProperties, NumbersLettersEmojiAndBlanks) {
  EXPECT_TRUE(CharacterProperties::isNumber("7"));
  EXPECT_TRUE(CharacterProperties::isNumber("\xC2\xBD"));      // ½
  // 三 counts as a number although its general category is that of a letter.
  EXPECT_TRUE(CharacterProperties::isNumber("\xE4\xB8\x89"));  // 三
  EXPECT_FALSE(CharacterProperties::isNumber("-"));
  EXPECT_TRUE(CharacterProperties::isLetter("\xC3\xA9"));
  EXPECT_FALSE(CharacterProperties::isLetter("'"));
  EXPECT_TRUE(CharacterProperties::hasEmoji("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(CharacterProperties::hasEmoji("a"));
  EXPECT_TRUE(CharacterProperties::isHorizontalWhitespace(U'\t'));
  EXPECT_TRUE(CharacterProperties::isHorizontalWhitespace(U'\u3000'));
  // A newline is whitespace but not horizontal whitespace, which the next check shows.
  EXPECT_FALSE(CharacterProperties::isHorizontalWhitespace(U'\n'));
  EXPECT_TRUE(CharacterProperties::isWhitespace(U'\n'));
  EXPECT_EQ(CharacterProperties::wholeNumberValue(U'7'), 7);
  EXPECT_EQ(CharacterProperties::wholeNumberValue(U'\u0667'), 7);  // Arabic-Indic seven
  // ½ passes isNumber above but has no whole value, so nothing comes back.
  EXPECT_EQ(CharacterProperties::wholeNumberValue(U'\u00BD'), std::nullopt);
  EXPECT_EQ(CharacterProperties::wholeNumberValue(U'x'), std::nullopt);
  EXPECT_EQ(CharacterProperties::lowercased("ZH\xC3\x9CONG"), "zh\xC3\xBCong");
}

}  // namespace
}  // namespace platform::text
