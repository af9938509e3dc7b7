#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

// One Meet caption line as the caption spool stores it.
struct CaptionLine {
  std::int64_t v = 1;
  // The speaker as Meet shows it, trimmed.
  std::string speaker;
  // Milliseconds since 1970 on this machine's clock.
  double startMs = 0;
  double endMs = 0;
  std::optional<std::string> text;

  bool operator==(const CaptionLine&) const = default;
};

}  // namespace ostrel
