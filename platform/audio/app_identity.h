#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/process_audio_usage.h"

namespace platform::audio {

// Maps the names Linux gives an application (an application id, a binary's base name, a
// window class) onto the bundle identifiers the meeting and browser tables use.
struct AppIdentity {
  // Nothing when the name is not in the alias table; an exact comparison.
  static std::optional<std::string> bundleID(std::string_view linuxName);
  // The alias of the process's application id, else of its binary, else of its name; with
  // no alias, the first of the three that is not empty.
  static std::string bundleIDOf(const AudioInputProcess& process);
};

}  // namespace platform::audio
