#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// UTF-16 views of UTF-8 text, for limits that other systems count in UTF-16 code units.
class Utf16 {
 public:
  // Code units the text takes in UTF-16; an ill-formed byte counts as one U+FFFD.
  static std::size_t length(std::string_view utf8);
  static std::u16string fromUtf8(std::string_view utf8);
  static std::string toUtf8(std::u16string_view utf16);
};

}  // namespace platform::text
