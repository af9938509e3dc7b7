#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Tuning overrides read from VANTREL_* environment variables. Each reader looks at the whole
// value without trimming; a variable that is unset or does not parse gives no value, and
// the caller keeps its built-in one.

// An optional "+" or "-" and ASCII digits, within the signed 64-bit range.
std::optional<int64_t> parseEnvironmentInteger(std::string_view text);
// The C-locale conversion must take the whole text; leading white space is refused.
std::optional<float> parseEnvironmentFloat(std::string_view text);
std::optional<double> parseEnvironmentDouble(std::string_view text);
// "1", "true", "yes", "on" and "0", "false", "no", "off" in any letter case.
std::optional<bool> parseEnvironmentFlag(std::string_view text);

std::optional<std::string> environmentText(const char* name);
bool environmentHas(const char* name);
std::optional<int64_t> environmentInteger(const char* name);
std::optional<float> environmentFloat(const char* name);
std::optional<double> environmentDouble(const char* name);
std::optional<bool> environmentFlag(const char* name);

inline int64_t environmentInteger(const char* name, int64_t builtIn) {
  return environmentInteger(name).value_or(builtIn);
}
inline float environmentFloat(const char* name, float builtIn) {
  return environmentFloat(name).value_or(builtIn);
}
inline double environmentDouble(const char* name, double builtIn) {
  return environmentDouble(name).value_or(builtIn);
}
inline bool environmentFlag(const char* name, bool builtIn) {
  return environmentFlag(name).value_or(builtIn);
}

}  // namespace vantrel
