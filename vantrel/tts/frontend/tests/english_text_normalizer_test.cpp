/*
 * Checks which numbers, clock times, decimals and ordinals normalize turns into words and which it
 * leaves as written. The remaining tests call the regex replacement helper, the acronym check and
 * the set of letter-name words directly.
 */
#include "vantrel/tts/frontend/english/english_text_normalizer.h"

#include <gtest/gtest.h>

#include "platform/text/regex.h"

namespace vantrel {
namespace {

// A time takes the full stops of its a.m. or p.m. with it, and minutes below ten are read with
// "oh". A leading zero makes a number be read digit by digit, as with "0042", even at 23 digits.
// The minus sign of "-5" is kept as a character.
TEST(EnglishTextNormalizer, NumbersBecomeWords) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"at 3:05 p.m. today", "at three oh five p m today"},
      {"10:30am", "ten thirty a m"},
      {"12:00 PM", "twelve o'clock p m"},
      {"9:15 A.M", "nine fifteen a m"},
      {"3.14", "three point one four"},
      {"2.50", "two point five zero"},
      {"1st, 22nd and 113th", "first, twenty second and one hundred thirteenth"},
      {"0042", "zero zero four two"},
      {"0", "zero"},
      {"42", "forty two"},
      {"1234", "one thousand two hundred thirty four"},
      {"-5", "-five"},
      {"00000000000000000000012", "zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero "
                                  "zero zero zero zero zero one two"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnglishTextNormalizer::normalize(c.text), c.expected) << c.text;
}

// Digits stay when they touch letters or further separators, when a time has no a.m. or p.m. or
// its hour is 13, and when the ordinal ending is wrong, as in "11st". So do 23 digits without a
// leading zero.
TEST(EnglishTextNormalizer, BlockedNumbersStayAsWritten) {
  for (const char* text : {"1,234", "1.2.3", "3.14.15", "10:30", "13:00 pm", "11st", "3th", "2th", "abc123",
                           "123abc", "12345678901234567890123", "v2.0.1"}) {
    EXPECT_EQ(EnglishTextNormalizer::normalize(text), text);
  }
}

// The callback gets the whole match first and then the groups, with an unmatched optional group as
// empty text. Returning nullopt keeps the match, so "b" survives between "<1>" and "<3>".
TEST(EnglishTextNormalizer, ReplacementsSeeTheInputGroupsAndMayDecline) {
  auto pattern = *platform::text::Regex::compile("([a-z])([0-9])?");
  std::vector<std::vector<std::string>> seen;
  const std::string out = EnglishTextNormalizer::replaceRegexMatches(
      pattern, "a1 b c3", [&](const std::vector<std::string_view>& groups) -> std::optional<std::string> {
        seen.emplace_back(groups.begin(), groups.end());
        if (groups[1] == "b") return std::nullopt;
        return "<" + std::string(groups[2]) + ">";
      });
  EXPECT_EQ(out, "<1> b <3>");
  const std::vector<std::vector<std::string>> expected = {{"a1", "a", "1"}, {"b", "b", ""}, {"c3", "c", "3"}};
  EXPECT_EQ(seen, expected);
}

// Two to five ASCII capitals make an acronym: "US" and "ABCDE" pass, while "A", "ABCDEF" and the
// accented capital fail. The word set is case-sensitive.
TEST(EnglishTextNormalizer, AcronymsAndLetterNameWords) {
  const struct {
    const char* word;
    bool acronym;
  } cases[] = {{"NASA", true}, {"US", true},   {"ABCDE", true}, {"A", false},   {"ABCDEF", false},
               {"NaN", false}, {"U2", false},  {"\xC3\x89U", false}, {"A.B", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(isAllCapsAcronym(c.word), c.acronym) << c.word;
  EXPECT_EQ(letterNameOverrideWords(), (std::set<std::string, std::less<>>{"AI", "US"}));
  EXPECT_FALSE(letterNameOverrideWords().contains("ai"));
}

}  // namespace
}  // namespace vantrel
