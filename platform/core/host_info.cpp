/*
 * Answers questions about the machine and the process from three kinds of source: system calls,
 * text files of "key: value" or "key=value" lines, and compile-time macros. The file readers take
 * their path as an argument and share the line scanner below, which feeds both the processor name
 * and the memory figures. Nothing is cached, so each call reads its source again. A source that is
 * missing or unusable gives an empty result or a fallback count, not an exception raised here.
 */
#include "platform/core/host_info.h"
#include "platform/core/trim.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string_view>

namespace platform {
namespace {

// The value of the first "key<blanks>: value" line whose key is one of `keys`, in file order.
std::optional<std::string> colonField(const std::filesystem::path& path,
                                      std::initializer_list<std::string_view> keys) {
  // A file that cannot be opened makes the first getline fail, so it ends as nullopt like a file
  // without the key.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key(trimmed(std::string_view(line).substr(0, colon), kSpacesTabsAndLineBreaks));
    for (std::string_view wanted : keys) {
      if (key != wanted) continue;
      std::string value(trimmed(std::string_view(line).substr(colon + 1), kSpacesTabsAndLineBreaks));
      // A matching key with a blank value does not end the search; a later line may still supply
      // one.
      if (!value.empty()) return value;
    }
  }
  return std::nullopt;
}

// Reads the leading digits and stops at the unit, so "1024 kB" gives 1024 * 1024 = 1048576 bytes.
// A value that does not start with a digit gives nullopt rather than zero.
std::optional<uint64_t> kibField(const std::filesystem::path& status, std::string_view key) {
  auto value = colonField(status, {key});
  if (!value) return std::nullopt;
  uint64_t kib = 0;
  size_t digits = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') break;
    kib = kib * 10 + static_cast<uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return kib * 1024;
}

// Hides the system function of the same name within this namespace, so the call inside needs its
// leading "::" to avoid calling itself.
std::optional<utsname> uname() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return names;
}

}  // namespace

// isTranslated() compares these spellings with literals, so a changed name here must be changed
// there too.
const char* HostInfo::compiledArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

std::string HostInfo::kernelMachine() {
  auto names = uname();
  return names ? names->machine : "";
}

std::string HostInfo::kernelName() {
  auto names = uname();
  return names ? names->sysname : "";
}

std::string HostInfo::kernelRelease() {
  auto names = uname();
  return names ? names->release : "";
}

std::optional<std::string> HostInfo::distributionName(const std::filesystem::path& osRelease) {
  std::ifstream in(osRelease);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value(trimmed(std::string_view(line).substr(12), kSpacesTabsAndLineBreaks));
    // The length check keeps a lone quote from counting as both ends, where size() - 2 would wrap
    // around. Only one matching pair is removed; escapes inside stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> HostInfo::processorName(const std::filesystem::path& cpuinfo) {
  // "model name" gets a pass of its own so that it wins wherever it stands. Among the other keys
  // the first line in the file wins, whatever their order in the list.
  if (auto name = colonField(cpuinfo, {"model name"})) return name;
  return colonField(cpuinfo, {"Model", "Hardware", "cpu model", "uarch"});
}

std::optional<std::string> HostInfo::machineModel(const std::filesystem::path& model) {
  std::ifstream in(model, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Device-tree strings end in NUL.
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  // Trimming comes after the cut, because white space before the NUL is not at the end of the text
  // until then.
  text = std::string(trimmed(text, kSpacesTabsAndLineBreaks));
  if (text.empty()) return std::nullopt;
  return text;
}

int HostInfo::processorCount() {
  long count = sysconf(_SC_NPROCESSORS_CONF);
  return count > 0 ? static_cast<int>(count) : 1;
}

// The affinity mask comes first because it reflects limits set on this process, for example by
// taskset. The call can fail when the kernel's mask is larger than cpu_set_t; then the online
// count serves, and after it the configured count, which is at least 1.
int HostInfo::activeProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : processorCount();
}

std::optional<uint64_t> HostInfo::physicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::nullopt;
  // Both factors are widened before the product, which could overflow a 32-bit long.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

std::optional<uint64_t> HostInfo::residentMemoryBytes(const std::filesystem::path& status) {
  return kibField(status, "VmRSS");
}

std::optional<uint64_t> HostInfo::peakResidentMemoryBytes(const std::filesystem::path& status) {
  return kibField(status, "VmHWM");
}

bool HostInfo::isTranslated() {
  std::string machine = kernelMachine();
  // With no kernel name to compare, the answer is "not translated".
  if (machine.empty()) return false;
  std::string_view compiled = compiledArchitecture();
  if (machine == compiled) return false;
  // Kernels name the same architectures differently from the compiler's view.
  if (compiled == "arm64" && machine == "aarch64") return false;
  // 32-bit builds run natively on their 64-bit kernels.
  if (compiled == "i386") return machine != "i686" && machine != "i586" && machine != "x86_64";
  // The prefix test accepts names such as "armv7l".
  if (compiled == "arm") return machine.rfind("arm", 0) != 0 && machine != "aarch64";
  return true;
}

}  // namespace platform
