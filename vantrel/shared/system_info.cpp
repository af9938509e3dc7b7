/*
 * Gathers facts about the host and formats them as one log line. currentHost takes a snapshot
 * through HostInfo, summary turns a Host into text with the help of memoryCountText, and
 * SystemInfoReporter sends that line to a logger the first time it is asked. sysctlString stands
 * apart and reads a kernel parameter from its file.
 */
#include "vantrel/shared/system_info.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/core/host_info.h"

namespace vantrel {

SystemInfo::Host SystemInfo::currentHost() {
  using platform::HostInfo;
  Host host;
  host.system = HostInfo::kernelName() + " " + HostInfo::kernelRelease();
  host.architecture = HostInfo::compiledArchitecture();
  host.processorName = HostInfo::processorName();
  host.machineModel = HostInfo::machineModel();
  host.activeProcessorCount = HostInfo::activeProcessorCount();
  host.processorCount = HostInfo::processorCount();
  host.physicalMemoryBytes = HostInfo::physicalMemoryBytes();
  host.translated = HostInfo::isTranslated();
  return host;
}

std::string SystemInfo::summary() { return summary(currentHost()); }

std::string SystemInfo::summary(const Host& host) {
  std::string chip = host.processorName.value_or(host.machineModel.value_or("UnknownChip"));
  // An unknown memory size counts as 0 and so appears as "Zero KB".
  return host.system + ", arch=" + host.architecture + ", chip=" + chip +
         ", cores=" + std::to_string(host.activeProcessorCount) + "/" + std::to_string(host.processorCount) +
         ", mem=" + memoryCountText(host.physicalMemoryBytes.value_or(0)) +
         ", rosetta=" + (host.translated ? "true" : "false");
}

std::optional<std::string> SystemInfo::sysctlString(const std::string& name) {
  // Slashes and double dots are refused so that the path built below stays under /proc/sys;
  // "kernel.ostype" becomes /proc/sys/kernel/ostype.
  if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  std::string path = "/proc/sys/";
  for (char c : name) path.push_back(c == '.' ? '/' : c);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (size_t nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<uint64_t> SystemInfo::residentMemoryBytes() { return platform::HostInfo::residentMemoryBytes(); }

std::optional<uint64_t> SystemInfo::peakResidentMemoryBytes() {
  return platform::HostInfo::peakResidentMemoryBytes();
}

std::string SystemInfo::memoryCountText(uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // 16777216000 bytes start as 16384000 KB and become 16000 MB, then 15.625 GB, which prints as
  // 15.62.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  // KB whole, MB with one decimal, larger units with two; trailing zeros dropped.
  int digits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  std::string number = text;
  // Only fractions are trimmed: without this test "120" would lose its zero and read as 12.
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + units[unit];
}

SystemInfoReporter& SystemInfoReporter::shared() {
  // Never deleted, so the reporter stays usable while static objects are destroyed at exit.
  static SystemInfoReporter* reporter = new SystemInfoReporter();
  return *reporter;
}

void SystemInfoReporter::logOnce(const AppLogger& logger) {
  // exchange lets just one of several concurrent callers through. The flag is set before the line
  // is written, so didLog can be true slightly earlier.
  if (didLog_.exchange(true)) return;
  logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace vantrel
