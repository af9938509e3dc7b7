#pragma once

#include <string_view>

namespace platform::text {

// Unicode character classes of scalars and of user-perceived characters; a character is
// classed by its first scalar, as a base letter with combining marks stays a letter.
class CharacterClass {
 public:
  // General category L (Lu, Ll, Lt, Lm, Lo).
  static bool isLetter(char32_t scalar);
  // Any numeric type: decimal digits, other digits and numeric characters such as "½" or "Ⅻ".
  static bool isNumber(char32_t scalar);
  static bool isLetter(std::string_view character);
  static bool isNumber(std::string_view character);
};

}  // namespace platform::text
