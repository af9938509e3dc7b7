/*
 * Turns text into search keys with ICU and compares the keys as UTF-8 bytes. fold decomposes,
 * drops marks and then folds case, while foldCaseAndWidth does its work in one normalization pass.
 * Both give the input back unchanged when ICU reports an error.
 */
#include "platform/text/search_folding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace platform::text {

std::string SearchFolding::fold(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return std::string(utf8);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  icu::UnicodeString decomposed = nfkd->normalize(source, status);
  if (U_FAILURE(status)) return std::string(utf8);
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    // By now é has been split into e and U+0301, so dropping the mark leaves the letter. The
    // voiced mark of kana goes the same way: ガ becomes カ.
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    stripped.append(c);
  }
  // Full case folding may lengthen the text: ß becomes "ss".
  stripped.foldCase();
  std::string out;
  stripped.toUTF8String(out);
  return out;
}

std::string SearchFolding::foldCaseAndWidth(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return std::string(utf8);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  const icu::UnicodeString folded = folding->normalize(source, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out;
  folded.toUTF8String(out);
  return out;
}

bool SearchFolding::contains(std::string_view haystack, std::string_view needle) {
  // A needle made only of non-spacing marks folds to nothing and is therefore found in any text.
  return fold(haystack).find(fold(needle)) != std::string::npos;
}

}  // namespace platform::text
