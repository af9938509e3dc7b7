#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/recording_status.h"
#include "platform/core/date.h"

namespace ostrel {

// Which stored recordings a bulk cleanup may touch.
namespace CleanupFilter {

enum class DeleteMode { audioOnly, entire };
enum class StatusScope { all, summarizedOnly, unsummarizedOnly };

inline constexpr DeleteMode kDeleteModes[] = {DeleteMode::audioOnly, DeleteMode::entire};
inline constexpr StatusScope kStatusScopes[] = {StatusScope::all, StatusScope::summarizedOnly,
                                                StatusScope::unsummarizedOnly};
std::string_view rawValue(DeleteMode mode);
std::string_view rawValue(StatusScope scope);

struct Criteria {
  DeleteMode mode = DeleteMode::audioOnly;
  long long olderThanDays = 0;
  StatusScope statusScope = StatusScope::all;
  bool operator==(const Criteria&) const = default;
};

// The facts of one recording; the three flags come from its meta.json.
struct Snapshot {
  std::string id;
  platform::Date createdAt;
  RecordingStatus status = RecordingStatus::failed;
  bool hasContinuationPlan = false;
  bool driveHeld = false;
  bool audioDeleted = false;
  bool operator==(const Snapshot&) const = default;
};

// The recordings that work is running on right now.
struct Busy {
  std::set<std::string> recording;
  std::set<std::string> transcribing;
  std::set<std::string> summarizing;
  std::set<std::string> trimming;
  std::set<std::string> diarizing;
  std::set<std::string> exporting;
  std::set<std::string> merging;
  bool operator==(const Busy&) const = default;

  bool contains(const std::string& id) const;
  static const Busy& empty();
};

// The snapshots that match the criteria and are safe to delete, in input order.
std::vector<Snapshot> candidates(const std::vector<Snapshot>& snapshots, const Criteria& criteria, const Busy& busy,
                                 platform::Date now);
// Safe to delete at all, whatever the age or scope.
bool isEligible(const Snapshot& snapshot, const Busy& busy);

}  // namespace CleanupFilter

}  // namespace ostrel
