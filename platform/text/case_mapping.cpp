/*
 * Changes case by converting UTF-8 to ICU's UTF-16 string and back. The root locale keeps results
 * independent of the user's language: "i" becomes "I" even under a Turkish locale. The result may
 * differ in length from the input.
 */
#include "platform/text/case_mapping.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/text/utf8.h"

namespace platform::text {
namespace {

std::string mapped(std::string_view utf8, bool upper) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  if (upper) {
    text.toUpper(icu::Locale::getRoot());
  } else {
    text.toLower(icu::Locale::getRoot());
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string CaseMapping::uppercased(std::string_view utf8) { return mapped(utf8, true); }
std::string CaseMapping::lowercased(std::string_view utf8) { return mapped(utf8, false); }

bool CaseMapping::isUppercase(std::string_view character) {
  // Empty text has no first scalar to read.
  if (character.empty()) return false;
  std::size_t length = 0;
  return u_hasBinaryProperty(static_cast<UChar32>(Utf8::next(character, 0, length)), UCHAR_UPPERCASE);
}

}  // namespace platform::text
