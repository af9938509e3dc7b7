/*
 * Classes scalars by ICU's property tables, and characters by passing their first scalar to the
 * same tests. The two classes can overlap: "七" is a letter by category and a number by numeric
 * type.
 */
#include "platform/text/character_class.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace platform::text {
namespace {

// The first scalar of UTF-8 text, or a negative value when it is ill-formed or empty.
UChar32 firstScalar(std::string_view utf8) {
  if (utf8.empty()) return -1;
  int32_t offset = 0;
  UChar32 scalar = 0;
  // U8_NEXT sets `scalar` to a negative value on an ill-formed sequence.
  U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), offset, static_cast<int32_t>(utf8.size()), scalar);
  return scalar;
}

}  // namespace

bool CharacterClass::isLetter(char32_t scalar) {
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0;
}

bool CharacterClass::isNumber(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool CharacterClass::isLetter(std::string_view character) {
  const UChar32 scalar = firstScalar(character);
  // The sign must be tested before the cast, since `char32_t` is unsigned.
  return scalar >= 0 && isLetter(static_cast<char32_t>(scalar));
}

bool CharacterClass::isNumber(std::string_view character) {
  const UChar32 scalar = firstScalar(character);
  return scalar >= 0 && isNumber(static_cast<char32_t>(scalar));
}

}  // namespace platform::text
