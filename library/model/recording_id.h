#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/date.h"

namespace ostrel {

inline constexpr std::string_view kRecordingIDAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// "yyyyMMdd-HHmmss" of the local wall-clock time, Gregorian and with ASCII digits
// whatever the locale.
std::string formatLocalTimestamp(platform::Date date);

// The local start time, a hyphen and four random characters: 20 characters.
std::string makeRecordingID(platform::Date start);
std::string randomIDSuffix();

// True only for identifiers of the shape makeRecordingID gives. Identifiers read from
// files or sent by peers must pass this before they are joined to a path.
bool isValidRecordingID(std::string_view id);

// An unbiased index below `bound` from 64-bit random values (the high word of
// value × bound, redrawing values that fall in the biased low range).
std::uint64_t uniformIndex(std::uint64_t bound, const std::function<std::uint64_t()>& random);

// 64 bits from getrandom(2).
std::uint64_t systemRandom64();

}  // namespace ostrel
