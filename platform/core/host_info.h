#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// What the running machine and process are, read from the kernel (uname, procfs, sysconf).
class HostInfo {
 public:
  // The architecture this binary was compiled for ("x86_64", "arm64", ...).
  static const char* compiledArchitecture();
  // The kernel's machine name (uname -m), empty when uname fails.
  static std::string kernelMachine();
  static std::string kernelName();
  static std::string kernelRelease();
  // PRETTY_NAME of os-release, when there is one.
  static std::optional<std::string> distributionName(
      const std::filesystem::path& osRelease = "/etc/os-release");

  // The processor's marketing name from cpuinfo ("model name", or "Model"/"Hardware" on ARM).
  static std::optional<std::string> processorName(
      const std::filesystem::path& cpuinfo = "/proc/cpuinfo");
  // The board or machine model from the device tree, where the firmware provides one.
  static std::optional<std::string> machineModel(
      const std::filesystem::path& model = "/sys/firmware/devicetree/base/model");

  static int processorCount();
  // Processors this process may run on now.
  static int activeProcessorCount();
  static std::optional<uint64_t> physicalMemoryBytes();

  // VmRSS and VmHWM of the process status file.
  static std::optional<uint64_t> residentMemoryBytes(
      const std::filesystem::path& status = "/proc/self/status");
  static std::optional<uint64_t> peakResidentMemoryBytes(
      const std::filesystem::path& status = "/proc/self/status");

  // True when the binary's architecture is not the kernel's own, i.e. it runs under a
  // user-mode translator.
  static bool isTranslated();
};

}  // namespace platform
