#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Cuts text to at most `limit` UTF-16 code units without splitting a user-perceived
// character, keeping its beginning (prefix) or its end (suffix).
std::string prefixFittingUTF16(std::ptrdiff_t limit, std::string_view text);
std::string suffixFittingUTF16(std::ptrdiff_t limit, std::string_view text);

}  // namespace platform::text
