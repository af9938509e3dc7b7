#include "worklog/worklog_recordings.h"

#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording.h"
#include "platform/fs/atomic_file.h"

namespace ostrel::WorklogRecordings {

Candidate candidate(const Recording& row) {
  bool linked = false;
  // Only the link matters here: a file that is missing or does not decode counts as none.
  if (auto bytes = platform::fs::AtomicFile::read(recordingFileURL(row.id(), recording_files::kMeta), recordFileAccess())) {
    auto meta = decodeRecordingMeta(*bytes);
    linked = meta && meta->linkedEvent.has_value();
  }
  return {row.id(), row.title(), row.createdAt(), row.duration(), linked};
}

std::vector<WorklogRecording> candidates(const std::vector<std::shared_ptr<Recording>>& rows,
                                         const WorklogWeek::Interval& week) {
  std::vector<Candidate> found;
  for (const auto& row : rows) {
    if (!row || !(row->createdAt() < week.end)) continue;
    if (!(row->createdAt().addingSeconds(row->duration()) > week.start)) continue;
    found.push_back(candidate(*row));
  }
  return select(found, week);
}

}  // namespace ostrel::WorklogRecordings
