#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// White space here is every Unicode white-space character, line and paragraph breaks and
// the ideographic space among them.
std::string trimWhitespace(std::string_view utf8);
// Trims only spaces and tabs (the Unicode space separators and the tab), not line breaks.
std::string_view trimHorizontalWhitespace(std::string_view utf8);
// The text on one line: each line break (CR LF counting as one, LF, CR, VT, FF, NEL, U+2028,
// U+2029) becomes a space.
std::string onOneLine(std::string_view utf8);
// The non-empty pieces between white-space characters.
std::vector<std::string> splitAtWhitespace(std::string_view utf8);

}  // namespace platform::text
