/*
 * Converts between UTF-8 and UTF-16 with ICU in two passes, one without a buffer to measure and
 * one to fill a string of exactly that size. Both passes put U+FFFD for ill-formed input, so the
 * measured size holds.
 */
#include "platform/text/utf16.h"

#include <unicode/ustring.h>

namespace platform::text {

std::size_t Utf16::length(std::string_view utf8) {
  if (utf8.empty()) return 0;
  int32_t units = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Without a buffer ICU reports an overflow but still sets the needed length, so the status is
  // not consulted.
  u_strFromUTF8WithSub(nullptr, 0, &units, utf8.data(), static_cast<int32_t>(utf8.size()),
                       0xFFFD, nullptr, &status);
  return static_cast<std::size_t>(units);
}

std::u16string Utf16::fromUtf8(std::string_view utf8) {
  std::u16string result(length(utf8), u'\0');
  if (result.empty()) return result;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                       nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &status);
  return result;
}

std::string Utf16::toUtf8(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  int32_t bytes = 0;
  UErrorCode status = U_ZERO_ERROR;
  const UChar* source = reinterpret_cast<const UChar*>(utf16.data());
  u_strToUTF8WithSub(nullptr, 0, &bytes, source, static_cast<int32_t>(utf16.size()), 0xFFFD,
                     nullptr, &status);
  std::string result(static_cast<std::size_t>(bytes), '\0');
  // The measuring call leaves the overflow error behind, and ICU functions do nothing when handed
  // a failing status.
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(result.data(), bytes, nullptr, source, static_cast<int32_t>(utf16.size()),
                     0xFFFD, nullptr, &status);
  return result;
}

}  // namespace platform::text
