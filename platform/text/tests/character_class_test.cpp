/*
 * Runs single characters through isLetter and isNumber and expects at most one of the two to hold
 * for each.
 */
#include "platform/text/character_class.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(CharacterClass, LettersAndNumbersOfAnyScript) {
  struct Case {
    const char* character;
    bool letter;
    bool number;
  };
  // A letter followed by a combining mark is a letter, but the mark alone is not. Numbers reach
  // past decimal digits to ½ and Ⅻ. Empty text and the ill-formed byte FF are neither.
  const Case cases[] = {
      {"a", true, false},       {"Z", true, false},      {"é", true, false},
      {"e\xCC\x81", true, false}, {"日", true, false},    {"ア", true, false},
      {"7", false, true},       {"٣", false, true},      {"½", false, true},
      {"Ⅻ", false, true},       {"_", false, false},     {"-", false, false},
      {" ", false, false},      {".", false, false},     {"\xCC\x81", false, false},
      {"", false, false},       {"\xFF", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharacterClass::isLetter(std::string_view(c.character)), c.letter) << c.character;
    EXPECT_EQ(CharacterClass::isNumber(std::string_view(c.character)), c.number) << c.character;
  }
}

}  // namespace
}  // namespace platform::text
