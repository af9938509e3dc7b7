#pragma once

#include <string>
#include <string_view>

namespace platform {

// Linux limits thread names to 15 bytes: the label loses "com.ostrel.recorder." or
// "com.ostrel." and is cut to fit ("com.ostrel.recorder.drain" -> "drain").
std::string shortThreadName(std::string_view label);
void setThreadName(std::string_view label);

}  // namespace platform
