#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/shared/app_logger.h"

namespace vantrel {

// "[Profiling] <message>\n" to standard error; a failed write becomes a warning on `logger`.
void writeProfilingLine(std::string_view message, const AppLogger& logger);

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ["a", "b"]
std::string quotedListText(const std::vector<std::string>& names);
// [1, 1, 589, 7]
std::string integerListText(const std::vector<int64_t>& values);

}  // namespace vantrel
