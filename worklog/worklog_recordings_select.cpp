#include <algorithm>
#include <cmath>

#include "platform/text/utf16_fitting.h"
#include "worklog/worklog_recordings.h"

namespace ostrel::WorklogRecordings {

std::vector<WorklogRecording> select(const std::vector<Candidate>& candidates, const WorklogWeek::Interval& week) {
  std::vector<Candidate> kept;
  for (const Candidate& candidate : candidates) {
    // A NaN duration fails the comparison and is dropped.
    if (candidate.isLinkedToEvent || !(candidate.duration >= 1.0)) continue;
    if (!(candidate.start < week.end)) continue;
    if (!(candidate.start.addingSeconds(candidate.duration) > week.start)) continue;
    kept.push_back(candidate);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
  if (kept.size() > kMaxRecordings) kept.resize(kMaxRecordings);
  std::vector<WorklogRecording> out;
  out.reserve(kept.size());
  for (const Candidate& candidate : kept)
    out.push_back({candidate.id, platform::text::prefixFittingUTF16(kMaxTitleUTF16, candidate.title), candidate.start,
                   candidate.start.addingSeconds(candidate.duration)});
  return out;
}

}  // namespace ostrel::WorklogRecordings
