#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend/model/worklog_records.h"
#include "worklog/worklog_week.h"

namespace ostrel {

class Recording;

// The week's meeting recordings offered to the plan: those that overlap the week, last
// at least a second and are not linked to a calendar event, earliest first, at most 200.
namespace WorklogRecordings {

inline constexpr std::size_t kMaxRecordings = 200;
inline constexpr std::ptrdiff_t kMaxTitleUTF16 = 500;

struct Candidate {
  std::string id;
  std::string title;
  platform::Date start;
  double duration = 0;
  bool isLinkedToEvent = false;
  bool operator==(const Candidate&) const = default;
};

// Pure: the whole selection for any candidate list.
std::vector<WorklogRecording> select(const std::vector<Candidate>& candidates, const WorklogWeek::Interval& week);

// One row, with the link read from its meta.json (missing or broken: not linked).
Candidate candidate(const Recording& row);

// The index rows (main thread); only rows that overlap the week have their meta.json read.
std::vector<WorklogRecording> candidates(const std::vector<std::shared_ptr<Recording>>& rows,
                                         const WorklogWeek::Interval& week);

}  // namespace WorklogRecordings
}  // namespace ostrel
