#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/log/logger.h"

namespace vantrel {

// The speech package's logger: every record goes to the platform log under a subsystem and
// a category, and warnings and above are also mirrored to standard error, one line each.
class AppLogger {
 public:
  enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

  static std::optional<Level> levelFromRawValue(int rawValue);

  // Read when a logger is created; loggers made earlier keep the value they got.
  static std::string defaultSubsystem();
  static void setDefaultSubsystem(std::string subsystem);

  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  void log(Level level, std::string_view message) const;
  void debug(std::string_view message) const { log(Level::debug, message); }
  void info(std::string_view message) const { log(Level::info, message); }
  void notice(std::string_view message) const { log(Level::notice, message); }
  void warning(std::string_view message) const { log(Level::warning, message); }
  void error(std::string_view message) const { log(Level::error, message); }
  void fault(std::string_view message) const { log(Level::fault, message); }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // The descriptors the mirror writes to; tests point them at files.
  struct MirrorTarget {
    int errorFd = 2;
    int outputFd = 1;
  };
  static MirrorTarget mirrorTarget();
  static void setMirrorTarget(MirrorTarget target);

  // "[HH:mm:ss.SSS] [WARN] [Vantrel.<category>] <message>\n" in one write to standard
  // error; a failed write is reported once on standard output.
  static void mirrorToStderr(Level level, const std::string& category, std::string_view message);

 private:
  platform::log::Logger osLogger_;
  std::string subsystem_;
  std::string category_;
};

}  // namespace vantrel
