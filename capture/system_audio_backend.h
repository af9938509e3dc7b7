#pragma once

namespace ostrel {

// The system-audio capture path: the default sink's monitor at its own format, or at
// 48 kHz interleaved float stereo.
enum class SystemAudioBackend { nativeFormat, fixedFormat };

// The name logs and telemetry print.
inline const char* backendName(SystemAudioBackend backend) {
  // "coreAudioTap" / "sckit" are stored in recordings' records and diagnostics: kept as they are.
  return backend == SystemAudioBackend::nativeFormat ? "coreAudioTap" : "sckit";
}

}  // namespace ostrel
