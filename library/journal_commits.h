#pragma once

#include <string>

#include "library/library_error_report.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/recording_status.h"
#include "library/recording_index.h"
#include "library/recording_search.h"
#include "platform/clock/clock.h"

namespace ostrel {

// Sees the edit journals of trims, merges and transcodes through: the journal file tells the
// outcome, gone means done; one that stays is retried by the next launch. Lives on the main
// thread.
class JournalCommits {
 public:
  // A rebuilt record whose folder tells no creation date is stamped from the clock.
  JournalCommits(RecordingIndex& index, RecordingSearch& search, platform::Clock& clock, LibraryErrorReport report);

  void applyTrimCommit(const std::string& id);
  void applyMergeCommit(const std::string& targetID);
  void applyTranscodeCommit(const std::string& id);
  // A transcode committed in its steps (transcode_commit.h) tells the user when it did not
  // reach its end.
  void reportTranscodeCommit(bool complete);

 private:
  static void applyMergeJournalToMeta(RecordingMeta& meta, const MergeJournal& journal, RecordingStatus status);
  void saveIndex();

  RecordingIndex& index_;
  RecordingSearch& search_;
  platform::Clock& clock_;
  LibraryErrorReport report_;
};

}  // namespace ostrel
