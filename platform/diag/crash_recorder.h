#pragma once

#include <filesystem>
#include <string>

#include "platform/core/result.h"

namespace platform::diag {

struct CrashRecorderError {
  std::string description;
};

// Leaves a record of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) in
// `<reports>/crash-<pid>.rec` for the next launch, then lets the signal end the process
// as it would have. The handler runs on its own stack and calls only async-signal-safe
// functions; whatever it needs is prepared by install().
class CrashRecorder {
 public:
  // Once per process, early at launch. Creates the folder when it is missing.
  static Result<void, CrashRecorderError> install(const std::filesystem::path& reportsDirectory,
                                                  const std::string& buildVersion);
};

// The folder that both recorders write to and the payload source reads.
std::filesystem::path diagnosticReportsDirectory(const std::filesystem::path& baseDirectory);

}  // namespace platform::diag
