/*
 * Builds log records, hands them to the platform log and copies the more severe ones to a file
 * descriptor. log is the path all levels take: it writes the platform record first, then calls
 * mirrorToStderr when mirrorLabel has a label for the level. The default subsystem and the two
 * mirror descriptors are shared by the whole process, the first behind a mutex and the others as
 * atomics. A logger copies the subsystem at construction, so setDefaultSubsystem has to run before
 * the loggers it should affect.
 */
#include "vantrel/shared/app_logger.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/core/date.h"
#include "platform/fs/write_all.h"

namespace vantrel {
namespace {

// A function-local static is initialised on first use, so a logger constructed during another
// file's static initialisation still finds a live mutex.
std::mutex& subsystemMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& subsystemSlot() {
  static std::string subsystem = "com.korvath";
  return subsystem;
}

// Atomic because mirrorToStderr loads them without a lock, possibly while another thread is in
// setMirrorTarget.
std::atomic<int> errorFd{2};
std::atomic<int> outputFd{1};

platform::log::Level platformLevel(AppLogger::Level level) {
  switch (level) {
    case AppLogger::Level::debug: return platform::log::Level::debug;
    case AppLogger::Level::info: return platform::log::Level::info;
    case AppLogger::Level::notice: return platform::log::Level::notice;
    // The unified log has no warning type: warnings travel as errors.
    case AppLogger::Level::warning: return platform::log::Level::error;
    case AppLogger::Level::error: return platform::log::Level::error;
    case AppLogger::Level::fault: return platform::log::Level::fault;
  }
  return platform::log::Level::notice;
}

// A null result means the level is not mirrored. Both log and mirrorToStderr decide by it, so
// giving a level a label here is enough to mirror it.
const char* mirrorLabel(AppLogger::Level level) {
  switch (level) {
    case AppLogger::Level::warning: return "WARN";
    case AppLogger::Level::error: return "ERROR";
    case AppLogger::Level::fault: return "FAULT";
    default: return nullptr;
  }
}

// Local wall-clock time. Microseconds are divided down, not rounded, so 999999 gives 999 and the
// field stays at three digits.
std::string clockText() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min,
                parts.tm_sec, static_cast<int>(now.tv_usec / 1000));
  return text;
}

void writeAll(int fd, const std::string& bytes) { (void)platform::fs::writeAll(fd, bytes.data(), bytes.size()); }

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
  // The bounds match the first and last enumerators, debug = 0 and fault = 5; a new level has to
  // widen them.
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<Level>(rawValue);
}

std::string AppLogger::defaultSubsystem() {
  std::lock_guard lock(subsystemMutex());
  return subsystemSlot();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
  std::lock_guard lock(subsystemMutex());
  subsystemSlot() = std::move(subsystem);
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

// osLogger_ is declared first and so is initialised first, reading both strings before the next
// two initialisers move them away. Reordering the members would hand it moved-from strings.
AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(category, subsystem), subsystem_(std::move(subsystem)),
      category_(std::move(category)) {}

void AppLogger::log(Level level, std::string_view message) const {
  bool mirrored = mirrorLabel(level) != nullptr;
  osLogger_.write(platform::log::LogRecord{platform::Date::systemNow(), platformLevel(level),
                                           subsystem_, category_, std::string(message),
                                           mirrored});
  if (mirrored) mirrorToStderr(level, category_, message);
}

AppLogger::MirrorTarget AppLogger::mirrorTarget() {
  return {errorFd.load(), outputFd.load()};
}

void AppLogger::setMirrorTarget(MirrorTarget target) {
  errorFd.store(target.errorFd);
  outputFd.store(target.outputFd);
}

void AppLogger::mirrorToStderr(Level level, const std::string& category,
                               std::string_view message) {
  const char* label = mirrorLabel(level);
  // Callers can reach this function directly, without the check in log, so unlabelled levels are
  // dropped here too.
  if (label == nullptr) return;
  std::string line = "[" + clockText() + "] [" + label + "] [Vantrel." + category + "] ";
  line.append(message);
  line.push_back('\n');
  ssize_t written;
  // A write interrupted by a signal before any byte went out fails with EINTR, so repeating the
  // whole line duplicates nothing.
  do {
    written = ::write(errorFd.load(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written >= 0) return;
  char buffer[256];
  std::string report = "Failed to write to stderr: ";
  // The returned pointer is appended, not buffer, because the GNU strerror_r may return a static
  // string and leave buffer untouched.
  report += strerror_r(errno, buffer, sizeof buffer);
  report.push_back('\n');
  writeAll(outputFd.load(), report);
}

}  // namespace vantrel
