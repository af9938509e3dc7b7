#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log_store.h"
#include "platform/log/logger.h"

namespace platform::log {

// This program's own recent log records, kept so that the diagnostics archive has them on a
// desktop whose journal holds none. Read back as a log store, with the same queries as the
// journal. Bounded: past `maxBytes` of records the oldest go. Safe on any thread.
class RecentLog : public LogStore {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 2 * 1024 * 1024;

  explicit RecentLog(std::size_t maxBytes = kDefaultMaxBytes);
  ~RecentLog() override;
  RecentLog(const RecentLog&) = delete;
  RecentLog& operator=(const RecentLog&) = delete;

  void keep(const LogRecord& record);
  Result<std::unique_ptr<LogStoreReader>, LogStoreError> open() override;

  // Keeps the records on disk as well, so that a later run has them, the run that crashed
  // among them: what earlier runs left in `file` and the older file beside it comes first,
  // then this run's records, each written as it is kept. The two files hold up to
  // `maxBytes` between them: past half of it the file becomes the older one. Only the owner
  // can read them. False when the file cannot be opened; the records then stay in memory.
  bool persistTo(const std::filesystem::path& file);

  // One record as a line of the file, and back (with or without its line break); none for a
  // line that is not one.
  static std::string encodeLine(const LogStoreEntry& entry);
  static std::optional<LogStoreEntry> decodeLine(std::string_view line);

 private:
  static std::size_t sizeOf(const LogStoreEntry& entry);
  void remember(LogStoreEntry entry);
  void append(const std::string& line);
  bool openFile();

  const std::size_t maxBytes_;
  const std::string process_;
  std::mutex mutex_;
  std::deque<LogStoreEntry> entries_;
  std::size_t bytes_ = 0;
  std::filesystem::path file_;
  int fd_ = -1;
  std::size_t fileBytes_ = 0;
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
