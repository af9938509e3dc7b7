#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Text folded for searching: compatibility forms (full- and half-width) unified,
// combining marks dropped and case folded, so that a plain substring test of two folded
// texts ignores case, diacritics and width.
class SearchFolding {
 public:
  static std::string fold(std::string_view utf8);
  // Case folded over all of Unicode and full- and half-width forms unified (NFKC case
  // fold); marks are kept. The key names are matched by ("ＡＢＣ" and "abc" agree).
  static std::string foldCaseAndWidth(std::string_view utf8);
  // True when `needle` occurs in `haystack` once both are folded; an empty needle occurs.
  static bool contains(std::string_view haystack, std::string_view needle);
};

}  // namespace platform::text
