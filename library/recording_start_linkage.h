#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/date.h"

namespace ostrel {

// The title rules a new or renamed recording follows.
struct RecordingStartLinkage {
  static constexpr std::ptrdiff_t kTitleLimitUTF16 = 200;
  static constexpr std::string_view kUntitledEventPlaceholder = "(無題)";

  // Trimmed and cut to the limit at a character boundary; none when nothing is left.
  static std::optional<std::string> sanitizedTitle(std::string_view text);
  static bool isUsableEventTitle(std::string_view title);
  // "録音 yyyy/MM/dd HH:mm" in local time.
  static std::string defaultTitle(platform::Date start);
};

}  // namespace ostrel
