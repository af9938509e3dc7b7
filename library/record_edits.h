#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "library/library_error_report.h"
#include "library/model/library_file_error.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/recording_title_source.h"
#include "library/recording.h"
#include "library/recording_index.h"
#include "library/recording_search.h"
#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/log/logger.h"

namespace ostrel {

// The edits of recordings' records over meta.json and their rows: the insert of a new
// recording, its title, status and outcomes, and its counterparty. Lives on the main thread.
class RecordEdits {
 public:
  // Dates the edits stamp (choices of a counterparty) come from the clock.
  RecordEdits(RecordingIndex& index, RecordingSearch& search, platform::Clock& clock, LibraryErrorReport report);
  ~RecordEdits();

  std::shared_ptr<Recording> insertRecording(const std::string& id, const std::string& title, platform::Date createdAt,
                                             double duration);
  // A recording's whole record, marked "recorded": meta.json written once, the row and the
  // indexes made from the record rather than read back. Gives the write's result: a record
  // the disk did not take leaves its row "needsRepair" and is held until the disk takes it.
  platform::Result<void, LibraryFileError> insertRecording(RecordingMeta meta);
  // Writes the held records that a full disk kept from their folders, now that writes may
  // land again (after another successful write, or when the disk guard finds room), and the
  // rows then say "recorded" as the records do. A record whose row has gone, or which the
  // folder has settled otherwise meanwhile, is let go; a failed write keeps the rest held.
  void writeHeldRecords();
  void saveIndex();

  bool renameRecording(const std::string& id, const std::string& typed);
  bool updateTitle(const std::string& id, const std::string& title, RecordingTitleSource source);
  // An offset given is the system-audio track's, found by the run that made the transcript.
  void markTranscribed(const std::string& id, bool partial, std::optional<double> speakerOffsetSeconds = std::nullopt);
  void setTranscriptionOutcome(const std::string& id, const std::optional<std::string>& outcome);
  // No outcome clears the field.
  void setDiarizationOutcome(const std::string& id, const std::optional<std::string>& outcome);
  void markSummarizing(const std::string& id);
  void markSummarized(const std::string& id);
  void setStatus(const std::string& id, RecordingStatus status);
  void restoreStatus(const std::string& id, RecordingStatus status);
  void removeSummary(const std::string& id);

  // No name: the user decided there is no counterparty.
  bool setUserCounterparty(const std::string& id, const std::optional<std::string>& name);
  int renameCounterparties(const std::set<std::string>& matchKeys, const std::string& newName);

  // Writes the record to its folder; a failure is logged with the folder.
  static platform::Result<void, LibraryFileError> writeMeta(const RecordingMeta& meta);
  // The title of a recording whose record tells none.
  static std::string fallbackTitle(const std::string& folder);

 private:
  // The one insert of a recording's record: its row and the write of its meta.json.
  std::pair<std::shared_ptr<Recording>, platform::Result<void, LibraryFileError>> insertRecord(RecordingMeta meta);
  // Shared step of the status operations: the row's change, the record's, the row upserted
  // with the record as written, the extra steps, the save.
  void changeStatus(const std::string& id, std::optional<RecordingStatus> rowStatus,
                    const std::function<void(RecordingMeta&)>& metaChange, const std::function<void()>& extra = {});
  bool applyTitle(const std::string& id, const std::string& title, RecordingTitleSource source);
  // The record's summary is gone or new: the caches that read it follow.
  void summaryChanged(const std::string& id);

  RecordingIndex& index_;
  RecordingSearch& search_;
  platform::Clock& clock_;
  LibraryErrorReport report_;
  // The records a stop could not write, by recording, until the disk takes them.
  std::map<std::string, std::unique_ptr<RecordingMeta>> heldRecords_;
  platform::log::Logger log_{"AudioOnlyDelete"};
};

}  // namespace ostrel
