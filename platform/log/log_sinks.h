#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/logger.h"

namespace platform::log {

// "<ISO time> <level> [subsystem:category] message", one line per record.
std::string formatLine(const LogRecord& record);

class StderrSink : public LogSink {
 public:
  explicit StderrSink(std::FILE* stream = stderr) : stream_(stream) {}
  void write(const LogRecord& record) override;

 private:
  std::FILE* stream_;
  std::mutex mutex_;
};

class JournalSink : public LogSink {
 public:
  // True when the journal socket accepts a connection, so sends are not silently dropped.
  static bool journalAvailable();
  void write(const LogRecord& record) override;

 private:
  std::atomic<bool> failed_{false};
  StderrSink fallback_;
};

// Keeps every record, for tests that check exact log texts.
class CaptureSink : public LogSink {
 public:
  void write(const LogRecord& record) override;
  std::vector<LogRecord> records() const;
  std::vector<std::string> messages() const;
  bool contains(const std::string& message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// Installs a sink for its lifetime and restores the previous one after.
class ScopedSink {
 public:
  explicit ScopedSink(std::shared_ptr<LogSink> sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  std::shared_ptr<LogSink> previous_;
};

}  // namespace platform::log
