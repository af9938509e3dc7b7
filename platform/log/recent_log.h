#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/log/log_store.h"
#include "platform/log/logger.h"

namespace platform::log {

// This program's own recent log records, kept in memory so that the diagnostics archive
// has them on a desktop whose journal holds none. Read back as a log store, with the same
// queries as the journal. Bounded: past `maxBytes` of records the oldest go. Safe on any
// thread.
class RecentLog : public LogStore {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 2 * 1024 * 1024;

  explicit RecentLog(std::size_t maxBytes = kDefaultMaxBytes);

  void keep(const LogRecord& record);
  Result<std::unique_ptr<LogStoreReader>, LogStoreError> open() override;

 private:
  static std::size_t sizeOf(const LogStoreEntry& entry);

  const std::size_t maxBytes_;
  const std::string process_;
  std::mutex mutex_;
  std::deque<LogStoreEntry> entries_;
  std::size_t bytes_ = 0;
};

// Keeps every record in a recent log and passes it on to the next sink.
class RecentLogSink : public LogSink {
 public:
  RecentLogSink(std::shared_ptr<RecentLog> log, std::shared_ptr<LogSink> next);
  void write(const LogRecord& record) override;

 private:
  std::shared_ptr<RecentLog> log_;
  std::shared_ptr<LogSink> next_;
};

}  // namespace platform::log
