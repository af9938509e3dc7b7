#pragma once

#include <string_view>

#include "platform/json/json_writer.h"

namespace platform::json {

// The deepest nesting of arrays and objects a reader takes. Nothing we store or receive
// comes near it, and it keeps the recursive writer, copies and comparisons of a parsed
// tree well within a thread's stack. parseDocument keeps to it too.
inline constexpr int kMaxNestingDepth = 256;

// Whether arrays and objects nest deeper than kMaxNestingDepth anywhere outside the
// strings. Text that is no JSON may pass; the parser refuses it.
bool nestsTooDeep(std::string_view text);

// Parses any JSON value; a discarded value when the text is not JSON or nests deeper than
// kMaxNestingDepth. For outside input, in place of Json::parse.
Json parseValue(std::string_view text);

}  // namespace platform::json
