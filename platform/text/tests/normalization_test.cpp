/*
 * Checks the Unicode normalization forms, canonical equality, the removal of diacritics and the
 * category tests on single scalars. Accented inputs are written as byte escapes, which keeps
 * composed and decomposed spellings apart although they look the same on screen.
 */
#include "platform/text/normalization.h"

#include "platform/text/character_properties.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(Normalization, ComposedAndDecomposedForms) {
  const std::string composed = "\xC3\xA9";       // é
  const std::string decomposed = "e\xCC\x81";    // e + U+0301
  EXPECT_EQ(Normalization::nfc(decomposed), composed);
  EXPECT_EQ(Normalization::nfd(composed), decomposed);
  EXPECT_EQ(Normalization::nfc("plain"), "plain");
  // The two spellings differ in bytes, C3 A9 against 65 CC 81, so equality cannot be a plain
  // comparison of strings.
  EXPECT_TRUE(Normalization::canonicallyEqual(composed, decomposed));
  EXPECT_FALSE(Normalization::canonicallyEqual(composed, "e"));
}

TEST(Normalization, CompatibilityFormsFoldWidthAndLigatures) {
  EXPECT_EQ(Normalization::nfkc("\xEF\xBC\xA1"), "A");           // fullwidth A
  EXPECT_EQ(Normalization::nfkd("\xEF\xAC\x81"), "fi");          // ﬁ ligature
  // Compatibility variants are not canonically equal.
  EXPECT_FALSE(Normalization::canonicallyEqual("\xEF\xBC\xA1", "A"));
}

TEST(Normalization, DiacriticsFoldAwayInEitherForm) {
  EXPECT_EQ(Normalization::withoutDiacritics("caf\xC3\xA9"), "cafe");          // é as one scalar
  EXPECT_EQ(Normalization::withoutDiacritics("cafe\xCC\x81"), "cafe");         // e + U+0301
  // Base letters keep their case when the ring and the diaeresis go.
  EXPECT_EQ(Normalization::withoutDiacritics("\xC3\x85ngstr\xC3\xB6m"), "Angstrom");
  // Text without diacritics has to come back byte for byte.
  EXPECT_EQ(Normalization::withoutDiacritics("\xE6\x97\xA5\xE6\x9C\xAC"), "\xE6\x97\xA5\xE6\x9C\xAC");  // 日本
  EXPECT_EQ(Normalization::withoutDiacritics("plain"), "plain");
}

TEST(CharacterCategories, ControlDigitsLettersAndMarks) {
  struct Case {
    char32_t scalar;
    bool controlOrFormat, decimalDigit, letterOrMark;
  };
  // No row expects more than one category. The no-break space, the Roman numeral and the hyphen
  // fall in none of them, and a combining mark counts with the letters.
  const Case cases[] = {
      {U'\t', true, false, false},   {U'\u200B', true, false, false},  // zero-width space is a format character
      {U'\u00A0', false, false, false}, {U'7', false, true, false},
      {U'\u0667', false, true, false},  // Arabic-Indic seven
      {U'\u2167', false, false, false},  // Roman numeral eight: a number, not a digit
      {U'a', false, false, true},     {U'\u0301', false, false, true},
      {U'\u65E5', false, false, true}, {U'-', false, false, false},
  };
  for (const auto& c : cases) {
    // The cast makes a failure print the scalar's number; C++20 deletes stream output of char32_t
    // to a narrow stream.
    EXPECT_EQ(CharacterProperties::isControlOrFormat(c.scalar), c.controlOrFormat) << static_cast<uint32_t>(c.scalar);
    EXPECT_EQ(CharacterProperties::isDecimalDigit(c.scalar), c.decimalDigit) << static_cast<uint32_t>(c.scalar);
    EXPECT_EQ(CharacterProperties::isLetterOrMark(c.scalar), c.letterOrMark) << static_cast<uint32_t>(c.scalar);
  }
}

}  // namespace
}  // namespace platform::text
