/*
 * Answers questions about scalars from ICU's property tables, with overloads for whole characters
 * that test the first scalar. `hasEmoji` differs in that it walks through the scalars until one
 * matches. The tests are not exclusive: a scalar such as "Ⅻ" is both a number and a letter here.
 */
#include "platform/text/character_properties.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

#include "platform/text/utf8.h"

namespace platform::text {
namespace {

char32_t firstScalar(std::string_view character) {
  // Not a Unicode scalar; the callers below test for empty text before they get here.
  if (character.empty()) return 0xFFFFFFFF;
  std::size_t length = 0;
  return Utf8::next(character, 0, length);
}

}  // namespace

bool CharacterProperties::isNumber(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool CharacterProperties::isLetter(char32_t scalar) {
  // Alphabetic is wider than general category L: it takes in letter numbers such as "Ⅻ" and many
  // dependent vowel signs.
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC);
}

bool CharacterProperties::isPunctuation(char32_t scalar) { return u_ispunct(static_cast<UChar32>(scalar)); }

// Symbols are apart from punctuation: "+" and "$" count here and not in `isPunctuation`.
bool CharacterProperties::isSymbol(char32_t scalar) {
  switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    default: return false;
  }
}

bool CharacterProperties::isHorizontalWhitespace(char32_t scalar) {
  // The tab is a control character by category, so it needs its own test. The no-break space is a
  // space separator; U+2028 is a line separator and is not matched.
  return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool CharacterProperties::isWhitespace(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

bool CharacterProperties::isControlOrFormat(char32_t scalar) {
  const auto category = u_charType(static_cast<UChar32>(scalar));
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

bool CharacterProperties::isDecimalDigit(char32_t scalar) {
  // Narrower than `isNumber`: "²" has a numeric type but is not in this category.
  return u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER;
}

bool CharacterProperties::isLetterOrMark(char32_t scalar) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

std::optional<int64_t> CharacterProperties::wholeNumberValue(char32_t scalar) {
  const double value = u_getNumericValue(static_cast<UChar32>(scalar));
  // ICU's marker for "no value" is itself a whole number, so it must be tested by name. "½" gives
  // 0.5, which differs from its floor, and yields nothing; "Ⅻ" gives 12.
  if (value == U_NO_NUMERIC_VALUE || value != std::floor(value)) return std::nullopt;
  return static_cast<int64_t>(value);
}

std::string CharacterProperties::lowercased(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool CharacterProperties::isNumber(std::string_view character) {
  return !character.empty() && isNumber(firstScalar(character));
}

bool CharacterProperties::isLetter(std::string_view character) {
  return !character.empty() && isLetter(firstScalar(character));
}

bool CharacterProperties::hasEmoji(std::string_view character) {
  // `length` is set by each read and carries the loop to the next scalar.
  for (std::size_t i = 0, length = 0; i < character.size(); i += length) {
    const auto c = static_cast<UChar32>(Utf8::next(character, i, length));
    if (u_hasBinaryProperty(c, UCHAR_EMOJI) || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return true;
  }
  return false;
}

}  // namespace platform::text
