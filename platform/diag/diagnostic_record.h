#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace platform::diag {

// The file a crash handler or the hang watchdog leaves for the next launch. A text of
// lines, ended by "end"; a file without that line was cut short while it was written.
//   ostrel-diagnostic 1
//   kind crash|hang
//   pid <n>
//   time <microseconds since 1970>
//   build <application build version>
//   signal <n> / code <n>          (crash)
//   duration-ms <n>                (hang)
//   frame <object index or -1> <offset hex> <address hex>   (innermost first)
//   object <index> <build id hex or -> <path>
//   end
struct DiagnosticRecord {
  enum class Kind { crash, hang };
  struct Frame {
    int objectIndex = -1;
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
  };
  struct Object {
    int index = 0;
    std::string buildID;
    std::string path;
  };

  Kind kind = Kind::crash;
  std::int64_t pid = 0;
  std::int64_t timeMicros = 0;
  std::string build;
  std::optional<std::int64_t> signal;
  std::optional<std::int64_t> code;
  std::int64_t durationMillis = 0;
  std::vector<Frame> frames;
  std::vector<Object> objects;
};

struct RecordParseError {
  std::string description;
};

Result<DiagnosticRecord, RecordParseError> parseDiagnosticRecord(std::string_view text);

// The frames as the nested tree of one thread:
// {"callStackPerThread":true,"callStacks":[{"threadAttributed":true,"callStackRootFrames":[…]}]}.
std::string callStackTreeJSON(const DiagnosticRecord& record);

namespace detail {
// Writers usable inside a signal handler: no allocation, no locale, only write(2).
void writeText(int fd, const char* text);
void writeDecimal(int fd, std::int64_t value);
void writeHex(int fd, std::uint64_t value);
}  // namespace detail

}  // namespace platform::diag
