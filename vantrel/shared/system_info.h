#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "vantrel/shared/app_logger.h"

namespace vantrel {

// A one-line description of the host and the process's memory, for the model hub's log.
class SystemInfo {
 public:
  struct Host {
    std::string system;  // "Linux <release>"
    std::string architecture;
    // The processor's name, and the machine model when there is no processor name.
    std::optional<std::string> processorName;
    std::optional<std::string> machineModel;
    int activeProcessorCount = 1;
    int processorCount = 1;
    std::optional<uint64_t> physicalMemoryBytes;
    bool translated = false;
  };

  static Host currentHost();
  // "Linux <release>, arch=<arch>, chip=<name>, cores=<active>/<all>, mem=<memory>, rosetta=<bool>"
  static std::string summary();
  static std::string summary(const Host& host);

  // A kernel parameter by its dotted name ("kernel.ostype"), from /proc/sys.
  static std::optional<std::string> sysctlString(const std::string& name);
  static std::optional<uint64_t> residentMemoryBytes();
  static std::optional<uint64_t> peakResidentMemoryBytes();

  // Binary units with adaptive precision: "512 bytes", "12 KB", "1.5 MB", "15.62 GB".
  static std::string memoryCountText(uint64_t bytes);
};

// Writes the host line once per process, at the first model load.
class SystemInfoReporter {
 public:
  static SystemInfoReporter& shared();
  void logOnce(const AppLogger& logger);
  bool didLog() const { return didLog_.load(); }

 private:
  SystemInfoReporter() = default;
  std::atomic<bool> didLog_{false};
};

}  // namespace vantrel
