#pragma once

#include <QTimeZone>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "activity/activity_records.h"
#include "platform/clock/clock.h"
#include "platform/core/result.h"

namespace ostrel {

struct ActivityStoreError {
  std::string description;
};

// The day files of the activity log, one JSON file per local day in `root`. A plain value:
// copies share nothing but the files and one process-wide lock that keeps every
// read-modify-write of a day file apart, whichever copy and thread runs it.
class ActivityLogStore {
 public:
  static constexpr double kInterval = 60;
  static constexpr int kKeepDays = 30;
  static constexpr std::size_t kContentLimit = 3000;

  // `clock` stamps `lastAppendedAt`; it must outlive every copy.
  ActivityLogStore(std::filesystem::path root, QTimeZone timeZone, const platform::Clock& clock);

  const std::filesystem::path& root() const { return root_; }
  const QTimeZone& timeZone() const { return timeZone_; }

  std::string dayString(platform::Date date) const;
  std::vector<std::string> dayKeys() const;
  std::optional<ActivityDayLog> load(const std::string& day) const;
  platform::Result<void, ActivityStoreError> save(const ActivityDayLog& log) const;
  platform::Result<void, ActivityStoreError> ensureDirectory() const;
  void backupIfUnreadable(const std::string& day) const;
  platform::Result<void, ActivityStoreError> append(const ActivitySample& sample) const;
  void prune(platform::Date now) const;

  // Reads the day, lets `change` edit it and saves it, under the day-file lock. Nothing is
  // written when the day is absent or `change` returns false; the result tells whether the
  // day was there.
  platform::Result<bool, ActivityStoreError> update(const std::string& day,
                                                    const std::function<bool(ActivityDayLog&)>& change) const;

  // Exposed for their tests.
  std::vector<ActivityBlock> makeBlocks(const ActivitySample& sample, double interval) const;
  void mergeBlock(const ActivityBlock& block, std::vector<ActivityBlock>& blocks, double interval) const;
  bool sameDay(platform::Date a, platform::Date b) const;

 private:
  std::filesystem::path fileFor(const std::string& day) const;
  platform::Result<void, ActivityStoreError> appendLocked(const ActivitySample& sample) const;

  std::filesystem::path root_;
  QTimeZone timeZone_;
  const platform::Clock* clock_;
};

std::optional<ActivitySignals> mergeSignals(const std::optional<ActivitySignals>& a,
                                            const std::optional<ActivitySignals>& b, std::size_t limit);

}  // namespace ostrel
