#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Unicode scalars of UTF-8 text. Well-formed means the shortest form of a scalar value:
// overlong forms, surrogates and values past U+10FFFF are ill-formed.
class Utf8 {
 public:
  static bool isValid(std::string_view utf8);
  // The scalars, or nothing when any sequence is ill-formed.
  static std::optional<std::u32string> decodeStrict(std::string_view utf8);
  // The scalars, with every byte that starts no well-formed sequence read as U+FFFD.
  static std::u32string decode(std::string_view utf8);
  // The scalar starting at `offset` and its length in bytes; U+FFFD and 1 when ill-formed.
  static char32_t next(std::string_view utf8, std::size_t offset, std::size_t& length);
  static void append(std::string& out, char32_t scalar);
  static std::string encode(std::u32string_view scalars);
};

}  // namespace platform::text
