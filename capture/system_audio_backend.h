#pragma once

namespace ostrel {

// The system-audio capture path: the sink-monitor tap or the screen-capture stream.
enum class SystemAudioBackend { coreAudioTap, sckit };

// The case name, as logs and telemetry print it.
inline const char* backendName(SystemAudioBackend backend) {
  return backend == SystemAudioBackend::coreAudioTap ? "coreAudioTap" : "sckit";
}

}  // namespace ostrel
