/*
 * Reads log records back from the local systemd journal and maps severities to the stored
 * numbering. Opening the store yields a reader that owns its journal handle. Each read sets fresh
 * filters, seeks to the start time and walks forward, handing entries to the visitor one at a
 * time. A failed step ends the read with an error naming it, after any entries already visited.
 */
#include "platform/log/log_store.h"

#include <systemd/sd-journal.h>

#include <cstring>

namespace platform::log {

// Warning and error share 4, so the number cannot be turned back into the exact level.
int storedLevelNumber(Level level) {
  switch (level) {
    case Level::debug: return 1;
    case Level::info: return 2;
    case Level::notice: return 3;
    case Level::warning:
    case Level::error: return 4;
    case Level::fault: return 5;
  }
  return 0;
}

// Priorities 3 and 4 merge into 4, and 2 or below becomes 5, so a fault written as priority 2
// reads back as 5.
int storedLevelForPriority(int priority) {
  if (priority >= 7) return 1;
  if (priority == 6) return 2;
  if (priority == 5) return 3;
  if (priority == 4 || priority == 3) return 4;
  return 5;
}

namespace {

// The journal library returns negative errno values, hence the sign flip.
LogStoreError journalError(const char* step, int code) {
  return LogStoreError{std::string("The journal could not be read (") + step + ": " + std::strerror(-code) + ")"};
}

// Gives one field of the current entry, or an empty string when it is absent. The library hands
// out NAME=value in memory it owns, so the part after the prefix is copied: PRIORITY=4 gives 4.
std::string field(sd_journal* journal, const char* name) {
  const void* data = nullptr;
  size_t length = 0;
  if (sd_journal_get_data(journal, name, &data, &length) < 0) return {};
  const std::size_t prefix = std::strlen(name) + 1;  // "NAME="
  if (length < prefix) return {};
  return std::string(static_cast<const char*>(data) + prefix, length - prefix);
}

class JournalReader : public LogStoreReader {
 public:
  explicit JournalReader(sd_journal* journal) : journal_(journal) {}
  ~JournalReader() override { sd_journal_close(journal_); }

  Result<void, LogStoreError> read(const LogStoreQuery& query,
                                   const std::function<void(const LogStoreEntry&)>& visit) override {
    // Matches stay on the handle between reads, so those of an earlier query are dropped first.
    sd_journal_flush_matches(journal_);
    if (query.subsystem) {
      const std::string match = "LOG_SUBSYSTEM=" + *query.subsystem;
      if (int r = sd_journal_add_match(journal_, match.data(), match.size()); r < 0) return platform::fail(journalError("match", r));
    }
    // Matches on different fields combine with AND, so giving both narrows the result.
    if (query.process) {
      const std::string match = "_COMM=" + *query.process;
      if (int r = sd_journal_add_match(journal_, match.data(), match.size()); r < 0) return platform::fail(journalError("match", r));
    }
    const double since = query.since.unixSeconds();
    // Casting a negative double to an unsigned type is undefined, so times before 1970 seek to 0.
    const std::uint64_t usec = since > 0 ? std::uint64_t(since * 1e6) : 0;
    if (int r = sd_journal_seek_realtime_usec(journal_, usec); r < 0) return platform::fail(journalError("seek", r));
    while (true) {
      // The seek only sets a position; this call moves onto an entry, and returns 0 at the end.
      const int r = sd_journal_next(journal_);
      if (r < 0) return platform::fail(journalError("next", r));
      if (r == 0) return {};
      std::uint64_t realtime = 0;
      if (sd_journal_get_realtime_usec(journal_, &realtime) < 0) continue;
      // The wall clock can be set back between entries, so each time is checked again after the
      // seek.
      if (double(realtime) / 1e6 < since) continue;
      LogStoreEntry entry;
      entry.date = Date::fromUnixSeconds(double(realtime) / 1e6);
      const std::string priority = field(journal_, "PRIORITY");
      entry.level = priority.empty() ? 3 : storedLevelForPriority(std::atoi(priority.c_str()));
      entry.subsystem = field(journal_, "LOG_SUBSYSTEM");
      entry.category = field(journal_, "LOG_CATEGORY");
      entry.message = field(journal_, "MESSAGE");
      entry.process = field(journal_, "_COMM");
      visit(entry);
    }
  }

 private:
  sd_journal* journal_;
};

class JournalStore : public LogStore {
 public:
  Result<std::unique_ptr<LogStoreReader>, LogStoreError> open() override {
    sd_journal* journal = nullptr;
    if (int r = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY); r < 0) return platform::fail(journalError("open", r));
    // From here the reader owns the handle and closes it when destroyed.
    return std::unique_ptr<LogStoreReader>(std::make_unique<JournalReader>(journal));
  }
};

}  // namespace

std::shared_ptr<LogStore> LogStore::journal() { return std::make_shared<JournalStore>(); }

}  // namespace platform::log
