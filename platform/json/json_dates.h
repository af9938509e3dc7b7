#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/date.h"

namespace platform::json {

// "2025-06-01T09:30:00Z": UTC, whole seconds (fractions are dropped, not rounded).
std::string iso8601(Date date);

// Reads an internet date-time: "Z" or a numeric offset; fractional seconds only when
// `allowFractionalSeconds` is set.
std::optional<Date> parseIso8601(std::string_view text, bool allowFractionalSeconds = false);

// The 2001-epoch numeric coding used by the commit journals.
inline double referenceSeconds(Date date) { return date.referenceSeconds(); }
inline Date dateFromReferenceSeconds(double seconds) { return Date::fromReferenceSeconds(seconds); }

}  // namespace platform::json
