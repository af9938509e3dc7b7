/*
 * Normalises UTF-8 through ICU's UTF-16 strings. The four forms share `normalize` and differ only
 * in the normaliser they pass; folding diacritics and comparing text build on those forms.
 */
#include "platform/text/normalization.h"

#include "platform/text/utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace platform::text {
namespace {

using Instance = const icu::Normalizer2* (*)(UErrorCode&);

std::string normalize(std::string_view utf8, Instance instance) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  if (U_FAILURE(status) || normalizer == nullptr) return std::string(utf8);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // Text already in the form is returned as it came, without a conversion back.
  if (normalizer->isNormalized(text, status) && U_SUCCESS(status)) return std::string(utf8);
  // A failed check leaves an error in `status`, and ICU calls do nothing when handed one.
  status = U_ZERO_ERROR;
  icu::UnicodeString normalized = normalizer->normalize(text, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace

std::string Normalization::nfc(std::string_view utf8) { return normalize(utf8, icu::Normalizer2::getNFCInstance); }
std::string Normalization::nfd(std::string_view utf8) { return normalize(utf8, icu::Normalizer2::getNFDInstance); }
std::string Normalization::nfkc(std::string_view utf8) { return normalize(utf8, icu::Normalizer2::getNFKCInstance); }
std::string Normalization::nfkd(std::string_view utf8) { return normalize(utf8, icu::Normalizer2::getNFKDInstance); }

std::string Normalization::withoutDiacritics(std::string_view utf8) {
  if (!Utf8::isValid(utf8)) return std::string(utf8);
  std::string kept;
  const std::string decomposed = nfd(utf8);
  for (char32_t scalar : Utf8::decode(decomposed)) {
    // Only marks that decompose away from their base are dropped: "が" becomes "か", while "ø" has
    // no decomposition and stays.
    if (u_charType(static_cast<UChar32>(scalar)) == U_NON_SPACING_MARK) continue;
    Utf8::append(kept, scalar);
  }
  return nfc(kept);
}

bool Normalization::canonicallyEqual(std::string_view a, std::string_view b) {
  // Identical bytes skip the two decompositions.
  return a == b || nfd(a) == nfd(b);
}

bool Normalization::isStableUnderNfc(char32_t scalar) {
  if (scalar < 0x80) return true;
  const auto c = static_cast<UChar32>(scalar);
  // Both tests are needed: U+0301 fails the quick check because it may compose with a letter
  // before it, while U+0316 passes it but has class 220 and may have to be reordered among other
  // marks.
  return u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES && u_getCombiningClass(c) == 0;
}

}  // namespace platform::text
