/*
 * Stamps messages with the time, category and subsystem and passes them to one process-wide sink.
 * The sink sits in a mutex-guarded slot and is chosen on first use, so logging needs no setup
 * call.
 */
#include "platform/log/logger.h"

#include <mutex>

#include "platform/log/log_sinks.h"

namespace platform::log {
namespace {

// Built on first call, so logging during static initialization finds a live mutex.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<LogSink>& sinkSlot() {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::notice: return "notice";
    case Level::warning: return "warning";
    case Level::error: return "error";
    case Level::fault: return "fault";
  }
  return "notice";
}

std::shared_ptr<LogSink> currentSink() {
  std::lock_guard lock(sinkMutex());
  auto& sink = sinkSlot();
  // The probe runs under the lock, so two first callers cannot each create a sink. Setting a null
  // sink makes the next call probe again.
  if (!sink) {
    if (JournalSink::journalAvailable()) sink = std::make_shared<JournalSink>();
    else sink = std::make_shared<StderrSink>();
  }
  return sink;
}

void setSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

Logger::Logger(std::string category, std::string subsystem)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(Level level, std::string_view message) const {
  write(LogRecord{Date::systemNow(), level, subsystem_, category_, std::string(message), false});
}

void Logger::write(LogRecord record) const {
  // The returned pointer keeps the sink alive through the write, even if another thread replaces
  // it meanwhile.
  currentSink()->write(record);
}

}  // namespace platform::log
