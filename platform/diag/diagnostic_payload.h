#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/date.h"

namespace platform::diag {

// What the machine and build were when a diagnostic was made.
struct DiagnosticMetadata {
  std::string osVersion;
  std::string deviceType;
  std::string applicationBuildVersion;
  std::string platformArchitecture;
  std::int64_t pid = 0;
  bool operator==(const DiagnosticMetadata&) const = default;
};

// One crash. The stack is a JSON tree of frames in which each frame's caller sits in its
// "subFrames".
struct CrashDiagnostic {
  DiagnosticMetadata metadata;
  std::string callStackTreeJSON;
  std::optional<std::int64_t> exceptionType;
  std::optional<std::int64_t> exceptionCode;
  std::optional<std::int64_t> signal;
  std::optional<std::string> terminationReason;
};

// One stall of the main loop.
struct HangDiagnostic {
  DiagnosticMetadata metadata;
  std::string callStackTreeJSON;
  double hangDurationSeconds = 0;
};

// The diagnostics of one period; either list may be absent.
struct DiagnosticPayload {
  Date timeStampBegin;
  Date timeStampEnd;
  std::optional<std::vector<CrashDiagnostic>> crashDiagnostics;
  std::optional<std::vector<HangDiagnostic>> hangDiagnostics;
};

}  // namespace platform::diag
