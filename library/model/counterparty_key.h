#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The key counterparty names are matched by everywhere (roster, library, previous
// recording): every white-space scalar removed (separators, tabs, line breaks, U+0085),
// the rest case-folded over all of Unicode with full- and half-width forms unified, so
// "Acme Inc", "ACME  INC" and "ａｃｍｅｉｎｃ" agree.
std::string counterpartyMatchKey(std::string_view name);

}  // namespace ostrel
