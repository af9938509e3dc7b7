#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/settings/defaults_store.h"
#include "worklog/worklog_review.h"
#include "worklog/worklog_week.h"

namespace ostrel {

// Per week, in the user defaults: the item keys the user excluded and the calendar
// fingerprints this system wrote for each item, from which the initial check marks and
// the hand-edited items of every loaded plan follow. Weeks older than the eight before
// the current one are dropped at every write.
class WorklogMemory {
 public:
  static constexpr const char* kDefaultsKey = "worklogWeekMemory";
  static constexpr const char* kLegacyExcludedKey = "worklogExcludedKeys";

  struct Part {
    std::set<std::string> excluded;
    std::map<std::string, std::vector<std::string>> written;
    bool operator==(const Part&) const = default;
  };

  WorklogMemory(platform::DefaultsStore& defaults, platform::Clock& clock) : defaults_(defaults), clock_(clock) {}

  Part load(const WorklogWeek& week) const;
  void save(const Part& part, const WorklogWeek& week);
  void setExcluded(const std::string& key, bool excluded, const WorklogWeek& week);
  // The check marks of a freshly loaded plan; refreshes what registered items hold.
  WorklogSelection selection(const std::vector<WorklogItem>& items, const WorklogWeek& week);
  WorklogSelection recordRegistration(const std::vector<WorklogItem>& items,
                                      const std::vector<WorklogRegisterResult::Failure>& failed,
                                      const std::vector<WorklogChanges::Entry>& entries,
                                      const std::vector<std::string>& cleanup, const WorklogWeek& week);

 private:
  platform::DefaultsStore& defaults_;
  platform::Clock& clock_;
};

}  // namespace ostrel
