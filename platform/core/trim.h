#pragma once

#include <string_view>

namespace platform {

// The sets of ASCII blanks the trims take off: spaces and tabs; with the line breaks; and all
// six of C's white-space characters.
inline constexpr std::string_view kSpacesAndTabs = " \t";
inline constexpr std::string_view kSpacesTabsAndLineBreaks = " \t\r\n";
inline constexpr std::string_view kAsciiWhitespace = " \t\r\n\v\f";

// `text` without its leading and trailing characters of `blanks`; empty when it holds no other.
constexpr std::string_view trimmed(std::string_view text, std::string_view blanks = kAsciiWhitespace) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace platform
