/*
 * Builds and checks recording titles, working on trimmed text so that surrounding whitespace
 * neither counts toward the limit nor hides the placeholder.
 */
#include "library/recording_start_linkage.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "library/utf16_fitting.h"
#include "platform/text/whitespace.h"

namespace ostrel {

std::optional<std::string> RecordingStartLinkage::sanitizedTitle(std::string_view text) {
  const std::string trimmed = platform::text::trimWhitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return prefixFittingUTF16(kTitleLimitUTF16, trimmed);
}

bool RecordingStartLinkage::isUsableEventTitle(std::string_view title) {
  const std::string trimmed = platform::text::trimWhitespace(title);
  return !trimmed.empty() && trimmed != kUntitledEventPlaceholder;
}

std::string RecordingStartLinkage::defaultTitle(platform::Date start) {
  // Rounds down also before 1970: -0.5 becomes -1, where a plain cast would give 0.
  const auto seconds = std::time_t(std::floor(start.unixSeconds()));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 124 and 0 print as 2024/01.
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return std::string("録音 ") + text;
}

}  // namespace ostrel
