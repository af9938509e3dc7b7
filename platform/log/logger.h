#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/date.h"

namespace platform::log {

enum class Level { debug, info, notice, warning, error, fault };

const char* levelName(Level level);

struct LogRecord {
  Date date;
  Level level = Level::notice;
  std::string subsystem;
  std::string category;
  std::string message;
  // Set by loggers that already mirrored the record to stderr themselves.
  bool mirroredToStderr = false;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
};

inline constexpr const char* kSubsystem = "com.ostrel.recorder";

// A named logger for one component. Cheap to copy; safe on any thread.
class Logger {
 public:
  explicit Logger(std::string category, std::string subsystem = kSubsystem);

  void log(Level level, std::string_view message) const;
  void debug(std::string_view message) const { log(Level::debug, message); }
  void info(std::string_view message) const { log(Level::info, message); }
  void notice(std::string_view message) const { log(Level::notice, message); }
  void warning(std::string_view message) const { log(Level::warning, message); }
  void error(std::string_view message) const { log(Level::error, message); }
  void fault(std::string_view message) const { log(Level::fault, message); }

  // For loggers that mirror to stderr on their own (the speech package's).
  void write(LogRecord record) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

// The process-wide sink. By default the systemd journal when its socket accepts a
// connection, else stderr.
std::shared_ptr<LogSink> currentSink();
void setSink(std::shared_ptr<LogSink> sink);

}  // namespace platform::log
