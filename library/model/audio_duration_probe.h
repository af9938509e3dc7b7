#pragma once

#include <filesystem>

#include "platform/core/date.h"

namespace ostrel {

// The one test of an audio track: its duration, or why there is none.
struct AudioDurationProbe {
  enum class Kind { duration, missing, empty, unreadable };
  Kind kind = Kind::missing;
  double seconds = 0;  // above zero for a duration

  // A duration within `tolerance` of `expected`.
  bool matches(double expected, double tolerance) const;
};

AudioDurationProbe probeAudioDuration(const std::filesystem::path& file);

// The file system's creation date of the file or folder, or `fallback` without one.
platform::Date fileCreationDate(const std::filesystem::path& file, platform::Date fallback);

}  // namespace ostrel
