#include "platform/log/recent_log.h"

#include <cerrno>
#include <utility>
#include <vector>

namespace platform::log {

namespace {

// The journal's name for a process: its command, cut to 15 bytes.
std::string processName() { return std::string(program_invocation_short_name).substr(0, 15); }

class RecentLogReader : public LogStoreReader {
 public:
  explicit RecentLogReader(std::vector<LogStoreEntry> entries) : entries_(std::move(entries)) {}

  Result<void, LogStoreError> read(const LogStoreQuery& query,
                                   const std::function<void(const LogStoreEntry&)>& visit) override {
    for (const auto& entry : entries_) {
      if (entry.date < query.since) continue;
      if (query.subsystem && entry.subsystem != *query.subsystem) continue;
      if (query.process && entry.process != *query.process) continue;
      visit(entry);
    }
    return {};
  }

 private:
  std::vector<LogStoreEntry> entries_;
};

}  // namespace

RecentLog::RecentLog(std::size_t maxBytes) : maxBytes_(maxBytes), process_(processName()) {}

std::size_t RecentLog::sizeOf(const LogStoreEntry& entry) {
  return sizeof(LogStoreEntry) + entry.subsystem.size() + entry.category.size() + entry.message.size();
}

void RecentLog::keep(const LogRecord& record) {
  LogStoreEntry entry;
  entry.date = record.date;
  entry.level = storedLevelNumber(record.level);
  entry.subsystem = record.subsystem;
  entry.category = record.category;
  entry.message = record.message;
  entry.process = process_;
  const std::size_t size = sizeOf(entry);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  bytes_ += size;
  while (bytes_ > maxBytes_ && !entries_.empty()) {
    bytes_ -= sizeOf(entries_.front());
    entries_.pop_front();
  }
}

Result<std::unique_ptr<LogStoreReader>, LogStoreError> RecentLog::open() {
  std::lock_guard lock(mutex_);
  return std::unique_ptr<LogStoreReader>(
      std::make_unique<RecentLogReader>(std::vector<LogStoreEntry>(entries_.begin(), entries_.end())));
}

RecentLogSink::RecentLogSink(std::shared_ptr<RecentLog> log, std::shared_ptr<LogSink> next)
    : log_(std::move(log)), next_(std::move(next)) {}

void RecentLogSink::write(const LogRecord& record) {
  log_->keep(record);
  next_->write(record);
}

}  // namespace platform::log
