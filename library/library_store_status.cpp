/*
 * Keeps three views of a recording in step: the row in the index context, the record in its folder
 * and the published list recordings_. New recordings go through insertRecord, and a record the
 * disk refused stays in heldRecords_ until writeHeldRecords gets it written. Title and status
 * calls go through applyTitle and changeStatus, which alter row and record, save the index and
 * then reload the list. The begin and end methods share three id sets that keep export,
 * transcoding and merging off the same recording. A begin that returned true needs its matching
 * end, or the recording stays busy.
 */
#include "library/library_store.h"

#include <system_error>

#include "library/model/recording_start_linkage.h"
#include "library/model/sidecar_reads.h"
#include "library/model/storage_locations.h"
#include "platform/qt/observable.h"

namespace ostrel {

namespace {

constexpr const char* kLibraryStoreStatusSaveFailed = "保存に失敗しました: ";

// A record that names another recording would be written into that one's folder.
std::optional<RecordingMeta> readOwnMeta(const std::string& id) {
  auto meta = readRecordingMeta(id);
  if (!meta || meta->id != id) return std::nullopt;
  return meta;
}

}  // namespace

// A fetch that gives no row becomes nullptr, which the other methods here take as an unknown
// recording.
std::shared_ptr<Recording> LibraryStore::recording(const std::string& id) {
  auto row = context_.fetchRecording(id);
  if (!row) return nullptr;
  return std::move(row).value();
}

// A failed save is reported only through the last error. Callers get no result and go on with the
// row as they changed it in memory.
void LibraryStore::saveIndex() {
  auto saved = context_.save();
  if (!saved) setLastError(std::string(kLibraryStoreStatusSaveFailed) + saved.error().description());
}

std::shared_ptr<Recording> LibraryStore::insertRecording(const std::string& id, const std::string& title,
                                                         platform::Date createdAt, double duration) {
  // Starting from the record already in the folder keeps the fields not set here, such as
  // titleSource. Without a record of its own the recording starts from an empty one.
  RecordingMeta meta = readOwnMeta(id).value_or(RecordingMeta{});
  meta.id = id;
  meta.title = title;
  meta.createdAt = createdAt;
  meta.duration = duration;
  // Only the row is passed on, so a failed write shows up here as a row in needsRepair, not as an
  // error.
  return insertRecord(std::move(meta)).first;
}

// Takes the record as given, without merging in the one on disk. On an error the row has still
// been inserted and the record is held for a later write.
platform::Result<void, LibraryFileError> LibraryStore::insertRecording(RecordingMeta meta) {
  return insertRecord(std::move(meta)).second;
}

std::pair<std::shared_ptr<Recording>, platform::Result<void, LibraryFileError>> LibraryStore::insertRecord(
    RecordingMeta meta) {
  // A copy, because meta is moved into heldRecords_ on the failing path while the id is still
  // needed as its key.
  const std::string id = meta.id;
  // Whatever status the caller passed is replaced: a record inserted here is a finished recording.
  meta.status = std::string(rawValue(RecordingStatus::recorded));
  // The row never says more than the record on disk: one the disk did not take (a full disk)
  // leaves the row waiting for repair, and the record is held until a write lands again.
  auto written = writeMeta(meta);
  const RecordingStatus status = written ? RecordingStatus::recorded : RecordingStatus::needsRepair;
  auto row = std::make_shared<Recording>(id, meta.title, meta.createdAt, meta.duration, status, id);
  context_.insert(row);
  saveIndex();
  if (!written) {
    heldRecords_.insert_or_assign(id, std::move(meta));
    reload();
    return {row, std::move(written)};
  }
  heldRecords_.erase(id);
  // Taken as indexed before the reload, so that the reload does not read the file back.
  counterpartyIndexed_.insert(id);
  reload();
  indexDecoded(id, meta);
  // This write has just landed, so the disk may take the records it refused earlier.
  writeHeldRecords();
  return {row, std::move(written)};
}

void LibraryStore::writeHeldRecords() {
  for (auto held = heldRecords_.begin(); held != heldRecords_.end();) {
    const std::string id = held->first;
    // A held record is dropped without being written when its row is gone, its row has left
    // needsRepair, or the folder's record has moved past the recording status. For example, a row
    // in needsRepair whose record on disk already says recorded was dealt with elsewhere, and
    // writing the held copy would overwrite that newer record.
    const auto row = recording(id);
    // Still as the stop left it: the row waits for repair and the folder's record is the one
    // the start wrote, or none.
    const auto onDisk = row && row->status() == RecordingStatus::needsRepair ? readRecordingMeta(id) : std::nullopt;
    const bool waiting = row && row->status() == RecordingStatus::needsRepair &&
                         (!onDisk || onDisk->status == rawValue(RecordingStatus::recording));
    if (!waiting) {
      held = heldRecords_.erase(held);
      continue;
    }
    RecordingMeta& meta = held->second;
    // The row keeps a title the user gave it meanwhile.
    meta.title = row->title();
    // Stops at the first refusal. This record and those after it stay held for the next call.
    if (!writeMeta(meta)) return;
    log_.notice("the record of " + id + " that the disk did not take is written");
    // The row turns to recorded only after the write, so that it never claims a record the disk
    // lacks.
    row->setStatus(RecordingStatus::recorded);
    saveIndex();
    counterpartyIndexed_.insert(id);
    reload();
    indexDecoded(id, meta);
    // Erased last, since meta refers into this entry and indexDecoded still reads it. The returned
    // iterator carries the loop on.
    held = heldRecords_.erase(held);
  }
}

// Returns false for an unknown recording and when nothing would change. Without a record of its
// own, the stored source counts as default_ and only the row takes the title.
bool LibraryStore::applyTitle(const std::string& id, const std::string& title, RecordingTitleSource source) {
  const auto row = recording(id);
  if (!row) return false;
  std::optional<RecordingMeta> meta = readOwnMeta(id);
  const RecordingTitleSource stored =
      meta && meta->titleSource ? *meta->titleSource : RecordingTitleSource::default_;
  // The source counts as well as the text: a user who types exactly the default title changes
  // default_ to user, and that is still stored.
  if (row->title() == title && stored == source) return false;
  if (meta) {
    meta->title = title;
    meta->titleSource = source;
    (void)writeRecordingMeta(*meta);
  }
  row->setTitle(title);
  saveIndex();
  // The row keeps its identity, so the reload alone sees no change in the list.
  const auto before = recordings_;
  reload();
  if (recordings_ == before) Q_EMIT recordingsChanged();
  return true;
}

bool LibraryStore::updateTitle(const std::string& id, const std::string& title, RecordingTitleSource source) {
  return applyTitle(id, title, source);
}

bool LibraryStore::renameRecording(const std::string& id, const std::string& typed) {
  const auto row = recording(id);
  if (!row) return false;
  // Typed text that sanitizedTitle gives no title for falls back to the default title built from
  // the creation time, and the source goes back to default_ with it.
  if (auto title = RecordingStartLinkage::sanitizedTitle(typed)) return applyTitle(id, *title, RecordingTitleSource::user);
  return applyTitle(id, RecordingStartLinkage::defaultTitle(row->createdAt()), RecordingTitleSource::default_);
}

// Shared path of the status and outcome setters. An empty rowStatus leaves the row's status alone,
// and metaChange is skipped when the folder has no record of this recording, though extra still
// runs. For an unknown id neither callback runs.
void LibraryStore::changeStatus(const std::string& id, std::optional<RecordingStatus> rowStatus,
                                const std::function<void(RecordingMeta&)>& metaChange,
                                const std::function<void()>& extra) {
  const auto row = recording(id);
  if (!row) return;
  if (rowStatus) row->setStatus(*rowStatus);
  if (auto meta = readOwnMeta(id)) {
    metaChange(*meta);
    (void)writeRecordingMeta(*meta);
  }
  if (extra) extra();
  saveIndex();
  reload();
}

void LibraryStore::markTranscribed(const std::string& id, bool partial) {
  changeStatus(id, RecordingStatus::transcribed, [&](RecordingMeta& meta) {
    meta.status = rawValue(RecordingStatus::transcribed);
    // A complete transcription clears a "partial" left by an earlier one. The diarization outcome
    // is cleared in both cases, as it described the transcript before this one.
    meta.transcriptionOutcome = partial ? std::optional<std::string>("partial") : std::nullopt;
    meta.diarizationOutcome.reset();
  });
}

void LibraryStore::setTranscriptionOutcome(const std::string& id, const std::string& outcome) {
  changeStatus(id, std::nullopt, [&](RecordingMeta& meta) { meta.transcriptionOutcome = outcome; });
}

void LibraryStore::setDiarizationOutcome(const std::string& id, const std::optional<std::string>& outcome) {
  changeStatus(id, std::nullopt, [&](RecordingMeta& meta) { meta.diarizationOutcome = outcome; });
}

// Leaves summaryOutcome as it was, so an earlier "failed" stays in the record until markSummarized
// or removeSummary clears it.
void LibraryStore::markSummarizing(const std::string& id) {
  changeStatus(id, RecordingStatus::summarizing,
               [](RecordingMeta& meta) { meta.status = rawValue(RecordingStatus::summarizing); });
}

void LibraryStore::markSummarized(const std::string& id) {
  changeStatus(
      id, RecordingStatus::summarized,
      [](RecordingMeta& meta) {
        meta.status = rawValue(RecordingStatus::summarized);
        meta.summaryOutcome.reset();
      },
      [&] {
        reindexRecording(id);
        refreshSummaryCache(id);
      });
}

// Besides the status, this marks the summary as "failed", whatever status is given. Use
// restoreStatus to put a status back without touching the outcome.
void LibraryStore::setStatus(const std::string& id, RecordingStatus status) {
  changeStatus(id, status, [&](RecordingMeta& meta) {
    meta.status = rawValue(status);
    meta.summaryOutcome = "failed";
  });
}

void LibraryStore::restoreStatus(const std::string& id, RecordingStatus status) {
  changeStatus(id, status, [&](RecordingMeta& meta) { meta.status = rawValue(status); });
}

void LibraryStore::removeSummary(const std::string& id) {
  const auto row = recording(id);
  if (!row) return;
  std::error_code ignored;
  // The error_code overload does not throw, and a summary that is already absent is no error.
  std::filesystem::remove(recordingFileURL(id, recording_files::kSummary), ignored);
  // The status to fall back to depends on what is left: transcribed if a transcript header can be
  // read, otherwise recorded.
  const RecordingStatus status =
      readTranscriptHeader(id) ? RecordingStatus::transcribed : RecordingStatus::recorded;
  changeStatus(
      id, status,
      [&](RecordingMeta& meta) {
        meta.status = rawValue(status);
        meta.summaryOutcome.reset();
        // Only a counterparty with the source "llm" goes with the summary; one from another source
        // is kept.
        if (meta.counterparty && meta.counterparty->source == "llm") meta.counterparty.reset();
      },
      [&] {
        reindexRecording(id);
        refreshSummaryCache(id);
      });
}

// Searches the published list, not the index context that recording() asks, so the answer is as of
// the list's last update.
std::optional<RecordingStatus> LibraryStore::statusOfRecording(const std::string& id) const {
  for (const auto& row : recordings_) {
    if (row->id() == id) return row->status();
  }
  return std::nullopt;
}

bool LibraryStore::isBusy(const std::string& id) const {
  return exportingIDs_.count(id) != 0 || mergingIDs_.count(id) != 0 || transcodingIDs_.count(id) != 0;
}

bool LibraryStore::beginExporting(const std::string& id) {
  if (!recording(id) || isBusy(id)) return false;
  // Export needs the audio. A record that cannot be read does not block it.
  if (auto meta = readRecordingMeta(id); meta && meta->isAudioDeleted()) return false;
  const auto status = statusOfRecording(id);
  // Summarizing is not refused here, whereas beginTranscoding accepts only recorded, transcribed
  // and summarized.
  if (!status || *status == RecordingStatus::recording || *status == RecordingStatus::finalizing ||
      *status == RecordingStatus::needsRepair) {
    return false;
  }
  platform::mutate(this, exportingIDs_, [&](auto& ids) { ids.insert(id); }, &LibraryStore::exportingIDsChanged);
  return true;
}

void LibraryStore::endExporting(const std::string& id) {
  platform::mutate(this, exportingIDs_, [&](auto& ids) { ids.erase(id); }, &LibraryStore::exportingIDsChanged);
}

bool LibraryStore::beginTranscoding(const std::string& id) {
  if (!recording(id) || isBusy(id)) return false;
  const auto status = statusOfRecording(id);
  if (!status || (*status != RecordingStatus::recorded && *status != RecordingStatus::transcribed &&
                  *status != RecordingStatus::summarized)) {
    return false;
  }
  platform::mutate(this, transcodingIDs_, [&](auto& ids) { ids.insert(id); }, &LibraryStore::transcodingIDsChanged);
  return true;
}

void LibraryStore::endTranscoding(const std::string& id) {
  platform::mutate(this, transcodingIDs_, [&](auto& ids) { ids.erase(id); }, &LibraryStore::transcodingIDsChanged);
}

// All or nothing: every id is checked before the first is marked, so a refusal leaves no marks to
// undo. Existence and status are not checked here, unlike in the other two begin methods.
bool LibraryStore::beginMerging(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (isBusy(id)) return false;
  }
  platform::mutate(this, mergingIDs_, [&](auto& set) { set.insert(ids.begin(), ids.end()); },
                   &LibraryStore::mergingIDsChanged);
  return true;
}

void LibraryStore::endMerging(const std::vector<std::string>& ids) {
  platform::mutate(this, mergingIDs_, [&](auto& set) {
    for (const std::string& id : ids) set.erase(id);
  }, &LibraryStore::mergingIDsChanged);
}

}  // namespace ostrel
