#pragma once

#include <string_view>

namespace ostrel {

// The system-audio capture path: the sink-monitor tap or the screen-capture stream.
enum class SystemAudioBackend { coreAudioTap, sckit };

inline std::string_view systemAudioBackendName(SystemAudioBackend backend) {
  return backend == SystemAudioBackend::coreAudioTap ? "coreAudioTap" : "sckit";
}

}  // namespace ostrel
