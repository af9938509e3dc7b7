#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Properties of a user-perceived character (one grapheme cluster of UTF-8 text), each
// decided by its first scalar as the character classes of other systems decide them.
class CharacterProperties {
 public:
  // Any Unicode numeric type: digits, but also fractions, Roman numerals and Han numerals.
  static bool isNumber(std::string_view character);
  // Alphabetic, which takes in letters of every script and ideographs.
  static bool isLetter(std::string_view character);
  // Any scalar of the character has the Emoji or Emoji_Presentation property.
  static bool hasEmoji(std::string_view character);

  // Scalar tests.
  static bool isNumber(char32_t scalar);
  static bool isLetter(char32_t scalar);
  // Space separators and the tab: white space that is no line break.
  static bool isHorizontalWhitespace(char32_t scalar);
  // Any Unicode white space, line breaks included.
  static bool isWhitespace(char32_t scalar);
  // General category Cc or Cf: control and format characters.
  static bool isControlOrFormat(char32_t scalar);
  // General category Nd: decimal digits of any script.
  static bool isDecimalDigit(char32_t scalar);
  // General category L or M: letters and marks.
  static bool isLetterOrMark(char32_t scalar);
  // The Unicode numeric value when it is a whole number (7 for "7", "٧" and "七").
  static std::optional<int64_t> wholeNumberValue(char32_t scalar);

  // Full Unicode lower-casing of a text, by the root locale.
  static std::string lowercased(std::string_view text);
  // General categories P* and S*.
  static bool isPunctuation(char32_t scalar);
  static bool isSymbol(char32_t scalar);
};

}  // namespace platform::text
