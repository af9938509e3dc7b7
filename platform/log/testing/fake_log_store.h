/*
 * Hands a test's own records to code that reads a log store, or fails on demand. The setters
 * change shared state under one mutex, open creates a reader, and the reader goes back to the
 * store's current state at each read, so what a test sets after open still shows. The call
 * counters are atomic and can be read without the mutex. A reader holds a plain reference, so the
 * store must outlive it.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/log/log_store.h"

namespace platform::log {

// A log store whose records the test sets; it can refuse to open or to read. Reads filter
// by time, subsystem and process as the journal does. Safe on any thread.
class FakeLogStore : public LogStore {
 public:
  void setEntries(std::vector<LogStoreEntry> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
  }
  void add(LogStoreEntry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // A text makes later opens fail with it as the description; nullopt lets them succeed again.
  void failOpen(std::optional<std::string> description) {
    std::lock_guard lock(mutex_);
    openFailure_ = std::move(description);
  }
  void failRead(std::optional<std::string> description) {
    std::lock_guard lock(mutex_);
    readFailure_ = std::move(description);
  }
  int opens() const { return opens_.load(); }
  int reads() const { return reads_.load(); }

  Result<std::unique_ptr<LogStoreReader>, LogStoreError> open() override {
    // Counted ahead of the failure check, so refused opens count too.
    opens_.fetch_add(1);
    std::lock_guard lock(mutex_);
    if (openFailure_) return platform::fail(LogStoreError{*openFailure_});
    return std::unique_ptr<LogStoreReader>(std::make_unique<Reader>(*this));
  }

 private:
  class Reader : public LogStoreReader {
   public:
    explicit Reader(FakeLogStore& store) : store_(store) {}
    Result<void, LogStoreError> read(const LogStoreQuery& query,
                                     const std::function<void(const LogStoreEntry&)>& visit) override {
      // Matches are copied under the lock and visited after its release: a visit that calls add
      // would otherwise deadlock on the non-recursive mutex.
      std::vector<LogStoreEntry> selected;
      {
        std::lock_guard lock(store_.mutex_);
        if (store_.readFailure_) {
          store_.reads_.fetch_add(1);
          return platform::fail(LogStoreError{*store_.readFailure_});
        }
        for (const auto& entry : store_.entries_) {
          // A record dated exactly `since` is kept.
          if (entry.date < query.since) continue;
          if (query.subsystem && entry.subsystem != *query.subsystem) continue;
          if (query.process && entry.process != *query.process) continue;
          selected.push_back(entry);
        }
      }
      for (const auto& entry : selected) visit(entry);
      // Counted after the last visit, so a test that sees the count rise knows that the records
      // were delivered.
      store_.reads_.fetch_add(1);
      return {};
    }

   private:
    FakeLogStore& store_;
  };

  mutable std::mutex mutex_;
  std::vector<LogStoreEntry> entries_;
  std::optional<std::string> openFailure_;
  std::optional<std::string> readFailure_;
  std::atomic<int> opens_{0};
  std::atomic<int> reads_{0};
};

}  // namespace platform::log
