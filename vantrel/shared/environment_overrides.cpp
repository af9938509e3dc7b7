/*
 * Reads typed values from environment variables in two steps: fetch the text, then parse it
 * strictly. An unset variable and a malformed one both end as an empty optional, so callers
 * needing to tell them apart must also ask for the text or its presence.
 */
#include "vantrel/shared/environment_overrides.h"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace vantrel {
namespace {

// Created once, on first use, and kept for the life of the process. It fixes the decimal point as
// "." whatever locale the program has set.
locale_t cLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool startsWithSpace(std::string_view text) {
  return !text.empty() && std::isspace(static_cast<unsigned char>(text.front()));
}

template <typename T, typename Convert>
std::optional<T> parseWhole(std::string_view text, Convert convert) {
  // The C conversions skip leading white space by themselves, so it has to be refused beforehand.
  if (text.empty() || startsWithSpace(text)) return std::nullopt;
  // The conversion needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  char* end = nullptr;
  T value = convert(copy.c_str(), &end, cLocale());
  // Anything left over refuses the value: "1.5s" stops at the "s". Range is not checked here, so
  // "1e999" comes back as infinity, and "inf" and "nan" parse too.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> parseEnvironmentInteger(std::string_view text) {
  bool plus = !text.empty() && text.front() == '+';
  // from_chars does not accept a plus sign, so it is stripped first. The minus stays in the text,
  // which lets the lowest 64-bit value parse.
  if (plus) text.remove_prefix(1);
  bool minus = !plus && !text.empty() && text.front() == '-';
  std::string_view digits = minus ? text.substr(1) : text;
  // Demanding a digit after the one sign refuses "+-5", which would otherwise parse as -5 once the
  // plus is gone.
  if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front()))) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches values out of range as well as trailing characters such as "12x".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> parseEnvironmentFloat(std::string_view text) {
  return parseWhole<float>(text, strtof_l);
}

std::optional<double> parseEnvironmentDouble(std::string_view text) {
  return parseWhole<double>(text, strtod_l);
}

std::optional<bool> parseEnvironmentFlag(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
  return std::nullopt;
}

std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing yields an empty string, not an empty optional. The copy stays valid
  // if the environment changes later.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// True even for a value that is empty or that no parser accepts.
bool environmentHas(const char* name) { return std::getenv(name) != nullptr; }

std::optional<int64_t> environmentInteger(const char* name) {
  auto text = environmentText(name);
  return text ? parseEnvironmentInteger(*text) : std::nullopt;
}

std::optional<float> environmentFloat(const char* name) {
  auto text = environmentText(name);
  return text ? parseEnvironmentFloat(*text) : std::nullopt;
}

std::optional<double> environmentDouble(const char* name) {
  auto text = environmentText(name);
  return text ? parseEnvironmentDouble(*text) : std::nullopt;
}

std::optional<bool> environmentFlag(const char* name) {
  auto text = environmentText(name);
  return text ? parseEnvironmentFlag(*text) : std::nullopt;
}

}  // namespace vantrel
