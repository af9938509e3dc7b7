/*
 * Picks the recordings a bulk cleanup may delete. candidates applies the age limit, then
 * isEligible, then the scope and mode of the criteria. The functions keep no state: the caller
 * passes the snapshots, the busy sets and the current time, so the answer holds only for that
 * moment.
 */
#include "ui/library/cleanup_filter.h"

namespace ostrel::CleanupFilter {

std::string_view rawValue(DeleteMode mode) { return mode == DeleteMode::audioOnly ? "audioOnly" : "entire"; }

std::string_view rawValue(StatusScope scope) {
  switch (scope) {
    case StatusScope::all: return "all";
    case StatusScope::summarizedOnly: return "summarizedOnly";
    case StatusScope::unsummarizedOnly: return "unsummarizedOnly";
  }
  return "all";
}

bool Busy::contains(const std::string& id) const {
  for (const auto* set : {&recording, &transcribing, &summarizing, &trimming, &diarizing, &exporting, &merging}) {
    if (set->count(id) != 0) return true;
  }
  return false;
}

const Busy& Busy::empty() {
  static const Busy none;
  return none;
}

// Statuses not listed here, failed among them, go on to the plan, drive and busy checks.
bool isEligible(const Snapshot& snapshot, const Busy& busy) {
  switch (snapshot.status) {
    case RecordingStatus::recording:
    case RecordingStatus::finalizing:
    case RecordingStatus::summarizing:
    case RecordingStatus::needsRepair: return false;
    default: break;
  }
  return !snapshot.hasContinuationPlan && !snapshot.driveHeld && !busy.contains(snapshot.id);
}

std::vector<Snapshot> candidates(const std::vector<Snapshot>& snapshots, const Criteria& criteria, const Busy& busy,
                                 platform::Date now) {
  // Days are spans of 86,400 seconds, not calendar days. The comparison below is strict: with 30
  // days, a recording made exactly 30 days ago stays.
  const platform::Date cutoff =
      platform::Date::fromReferenceSeconds(now.referenceSeconds() + double(criteria.olderThanDays) * -86400.0);
  std::vector<Snapshot> selected;
  for (const Snapshot& snapshot : snapshots) {
    if (!(snapshot.createdAt < cutoff) || !isEligible(snapshot, busy)) continue;
    const bool summarized = snapshot.status == RecordingStatus::summarized;
    if (criteria.statusScope == StatusScope::summarizedOnly && !summarized) continue;
    if (criteria.statusScope == StatusScope::unsummarizedOnly && summarized) continue;
    // With the audio already gone, an audio-only cleanup has nothing left to delete.
    if (criteria.mode == DeleteMode::audioOnly && snapshot.audioDeleted) continue;
    selected.push_back(snapshot);
  }
  return selected;
}

}  // namespace ostrel::CleanupFilter
