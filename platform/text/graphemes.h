#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::text {

// User-perceived characters (extended grapheme clusters) of UTF-8 text.
class Graphemes {
 public:
  // Byte offsets where clusters start, followed by the text's length; {0} for empty text.
  static std::vector<std::size_t> boundaries(std::string_view utf8);
  static std::vector<std::string_view> split(std::string_view utf8);
  static std::size_t count(std::string_view utf8);
};

}  // namespace platform::text
