#pragma once

#include <QObject>

#include <optional>
#include <string>

#include "library/index_store.h"
#include "library/journal_commits.h"
#include "library/launch_repair.h"
#include "library/record_edits.h"
#include "library/recording_deletion.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "library/recording_search.h"
#include "library/work_admission.h"
#include "platform/clock/clock.h"

namespace ostrel {

// The recording library: the parts it owns, built over one index (the rows and their caches,
// the search, the record edits, the edit journals' commits, the launch repair, the deletion
// and the admission of the library's own work). Each caller takes the parts it uses, and
// follows their own signals. Lives on the main thread; the only report of a failed operation
// is lastError.
class LibraryStore : public QObject {
  Q_OBJECT

 public:
  // Dates the store stamps (creation fallbacks, marks, choices) come from the clock. The
  // store's merges, exports and transcodes hold their recordings in `holds`, and a recording
  // any work holds is not deleted.
  LibraryStore(IndexModelContext& context, RecordingHolds& holds, platform::Clock& clock, QObject* parent = nullptr);
  ~LibraryStore() override;

  RecordingIndex& index() { return index_; }
  const RecordingIndex& index() const { return index_; }
  RecordingSearch& search() { return search_; }
  const RecordingSearch& search() const { return search_; }
  RecordEdits& edits() { return edits_; }
  JournalCommits& journals() { return journals_; }
  LaunchRepair& repair() { return repair_; }
  RecordingDeletion& deletion() { return deletion_; }
  WorkAdmission& work() { return work_; }

  const std::optional<std::string>& lastError() const { return lastError_; }
  void setLastError(std::optional<std::string> text);

 Q_SIGNALS:
  void lastErrorChanged();

 private:
  RecordingHolds& holds_;
  std::optional<std::string> lastError_;
  RecordingIndex index_;
  RecordingSearch search_;
  RecordEdits edits_;
  JournalCommits journals_;
  LaunchRepair repair_;
  RecordingDeletion deletion_;
  WorkAdmission work_;
};

}  // namespace ostrel
