/*
 * Applies edits to a recording across its in-memory row, its meta.json and the index. Most edits
 * look up the row, change a copy of the record, write it, then upsert the row with whichever
 * record the folder now holds and save the index. Inserts differ in that a record the disk refuses
 * is kept in memory and tried again after a later successful insert or an outside call to
 * writeHeldRecords. Counterparty edits write the record first and touch the index only if that
 * succeeded.
 */
#include "library/record_edits.h"

#include <filesystem>
#include <system_error>

#include "library/model/counterparty_key.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_start_linkage.h"
#include "library/model/sidecar_reads.h"
#include "library/model/storage_locations.h"

namespace ostrel {

namespace {

constexpr const char* kEditSaveFailed = "保存に失敗しました: ";

// A record that names another recording would be written into that one's folder.
std::optional<RecordingMeta> readOwnMeta(const std::string& id) {
  auto meta = readRecordingMeta(id);
  // An unreadable record and one with a foreign id give the same empty result, so callers treat
  // both as no record.
  if (!meta || meta->id != id) return std::nullopt;
  return meta;
}

}  // namespace

RecordEdits::RecordEdits(RecordingIndex& index, RecordingSearch& search, platform::Clock& clock,
                         LibraryErrorReport report)
    : index_(index), search_(search), clock_(clock), report_(std::move(report)) {}

RecordEdits::~RecordEdits() = default;

platform::Result<void, LibraryFileError> RecordEdits::writeMeta(const RecordingMeta& meta) {
  // The method is static and cannot reach log_, hence a logger of its own.
  static const platform::log::Logger log("AudioOnlyDelete");
  auto written = writeRecordingMeta(meta);
  if (!written) log.error("cannot write meta.json of " + meta.id + ": " + written.error().description());
  return written;
}

std::string RecordEdits::fallbackTitle(const std::string& folder) { return "録音 " + folder; }

void RecordEdits::saveIndex() {
  auto saved = index_.save();
  // A failed save is reported but undoes nothing: rows and records keep the edit.
  if (!saved) report_(std::string(kEditSaveFailed) + saved.error().description());
}

std::shared_ptr<Recording> RecordEdits::insertRecording(const std::string& id, const std::string& title,
                                                        platform::Date createdAt, double duration) {
  // Starts from the record already in the folder, so fields other than these four and the status
  // survive; without one, the rest are defaults. The caller gets the row even when the write
  // fails, and its status then tells of the failure.
  RecordingMeta meta = readOwnMeta(id).value_or(RecordingMeta{});
  meta.id = id;
  meta.title = title;
  meta.createdAt = createdAt;
  meta.duration = duration;
  return insertRecord(std::move(meta)).first;
}

platform::Result<void, LibraryFileError> RecordEdits::insertRecording(RecordingMeta meta) {
  return insertRecord(std::move(meta)).second;
}

std::pair<std::shared_ptr<Recording>, platform::Result<void, LibraryFileError>> RecordEdits::insertRecord(
    RecordingMeta meta) {
  // Copied because meta is moved into heldRecords_ on the failure path while the id is still
  // needed as the key.
  const std::string id = meta.id;
  meta.status = std::string(rawValue(RecordingStatus::recorded));
  // The row never says more than the record on disk: one the disk did not take (a full disk)
  // leaves the row waiting for repair, and the record is held until a write lands again.
  auto written = writeMeta(meta);
  const RecordingStatus status = written ? RecordingStatus::recorded : RecordingStatus::needsRepair;
  auto row = std::make_shared<Recording>(id, meta.title, meta.createdAt, meta.duration, status, id);
  if (!written) {
    // The index gets what the folder really holds, not the record that failed to land.
    index_.upsert(row, readRecordingMeta(id));
    saveIndex();
    heldRecords_.insert_or_assign(id, std::make_unique<RecordingMeta>(std::move(meta)));
    return {row, std::move(written)};
  }
  // A record held from an earlier failed insert of this id is superseded by the one just written.
  heldRecords_.erase(id);
  index_.upsert(row, meta);
  saveIndex();
  writeHeldRecords();
  return {row, std::move(written)};
}

void RecordEdits::writeHeldRecords() {
  // The header has no increment: each pass either erases, which yields the next entry, or returns.
  for (auto held = heldRecords_.begin(); held != heldRecords_.end();) {
    const std::string id = held->first;
    const auto row = index_.recording(id);
    // Still as the stop left it: the row waits for repair and the folder's record is the one
    // the start wrote, or none.
    const auto onDisk = row && row->status() == RecordingStatus::needsRepair ? readRecordingMeta(id) : std::nullopt;
    // A record on disk with any status but recording means the folder was settled by other means,
    // so writing the held one would overwrite newer content.
    const bool waiting = row && row->status() == RecordingStatus::needsRepair &&
                         (!onDisk || onDisk->status == rawValue(RecordingStatus::recording));
    if (!waiting) {
      held = heldRecords_.erase(held);
      continue;
    }
    RecordingMeta& meta = *held->second;
    // The row keeps a title the user gave it meanwhile.
    meta.title = row->title();
    // Ends the whole pass, leaving this record and those after it for the next call.
    if (!writeMeta(meta)) return;
    log_.notice("the record of " + id + " that the disk did not take is written");
    // Only after the write, since a row marked recorded earlier would no longer count as waiting
    // and its held record would be dropped.
    row->setStatus(RecordingStatus::recorded);
    saveIndex();
    index_.indexDecoded(id, meta);
    held = heldRecords_.erase(held);
  }
}

// True means the row took the title, even where no record could be read or written. For a held
// record that is enough, as writeHeldRecords copies the row's title.
bool RecordEdits::applyTitle(const std::string& id, const std::string& title, RecordingTitleSource source) {
  const auto row = index_.recording(id);
  if (!row) return false;
  std::optional<RecordingMeta> meta = readOwnMeta(id);
  // A record without a source counts as default, so a user confirming the very same title still
  // changes the source and is written.
  const RecordingTitleSource stored =
      meta && meta->titleSource ? *meta->titleSource : RecordingTitleSource::default_;
  if (row->title() == title && stored == source) return false;
  if (meta) {
    RecordingMeta titled = *meta;
    titled.title = title;
    titled.titleSource = source;
    if (writeRecordingMeta(titled)) meta = std::move(titled);
  }
  row->setTitle(title);
  index_.upsert(row, meta);
  saveIndex();
  // The row keeps its identity and its place, so the list's readers are told of the title here.
  Q_EMIT index_.recordingsChanged();
  return true;
}

bool RecordEdits::updateTitle(const std::string& id, const std::string& title, RecordingTitleSource source) {
  return applyTitle(id, title, source);
}

bool RecordEdits::renameRecording(const std::string& id, const std::string& typed) {
  const auto row = index_.recording(id);
  if (!row) return false;
  if (auto title = RecordingStartLinkage::sanitizedTitle(typed)) return applyTitle(id, *title, RecordingTitleSource::user);
  // Input that sanitizes to nothing resets the title to the one derived from the creation date,
  // and marks it default again.
  return applyTitle(id, RecordingStartLinkage::defaultTitle(row->createdAt()), RecordingTitleSource::default_);
}

void RecordEdits::changeStatus(const std::string& id, std::optional<RecordingStatus> rowStatus,
                               const std::function<void(RecordingMeta&)>& metaChange,
                               const std::function<void()>& extra) {
  const auto row = index_.recording(id);
  if (!row) return;
  // An empty rowStatus leaves the row's status alone, as the outcome setters need.
  if (rowStatus) row->setStatus(*rowStatus);
  // The caches follow what the folder holds: the changed record once it is written.
  std::optional<RecordingMeta> meta = readOwnMeta(id);
  if (meta) {
    // The change is made on a copy, so after a failed write meta still matches the folder and the
    // index is not fed values that were never stored.
    RecordingMeta changed = *meta;
    metaChange(changed);
    if (writeRecordingMeta(changed)) meta = std::move(changed);
  }
  index_.upsert(row, meta);
  // Runs after the upsert and before the save, whether or not a record was found or written.
  if (extra) extra();
  saveIndex();
}

void RecordEdits::summaryChanged(const std::string& id) { search_.refreshSummaryCache(id); }

void RecordEdits::markTranscribed(const std::string& id, bool partial, std::optional<double> speakerOffsetSeconds) {
  changeStatus(id, RecordingStatus::transcribed, [&](RecordingMeta& meta) {
    meta.status = rawValue(RecordingStatus::transcribed);
    meta.transcriptionOutcome = partial ? std::optional<std::string>("partial") : std::nullopt;
    // A diarization outcome belongs to the previous transcript, so a new one clears it. The offset
    // below is replaced only when given; otherwise the stored value stays.
    meta.diarizationOutcome.reset();
    if (speakerOffsetSeconds) meta.speakerOffsetSeconds = speakerOffsetSeconds;
  });
}

void RecordEdits::setTranscriptionOutcome(const std::string& id, const std::optional<std::string>& outcome) {
  changeStatus(id, std::nullopt, [&](RecordingMeta& meta) { meta.transcriptionOutcome = outcome; });
}

void RecordEdits::setDiarizationOutcome(const std::string& id, const std::optional<std::string>& outcome) {
  changeStatus(id, std::nullopt, [&](RecordingMeta& meta) { meta.diarizationOutcome = outcome; });
}

void RecordEdits::markSummarizing(const std::string& id) {
  changeStatus(id, RecordingStatus::summarizing,
               [](RecordingMeta& meta) { meta.status = rawValue(RecordingStatus::summarizing); });
}

void RecordEdits::markSummarized(const std::string& id) {
  changeStatus(
      id, RecordingStatus::summarized,
      [](RecordingMeta& meta) {
        meta.status = rawValue(RecordingStatus::summarized);
        meta.summaryOutcome.reset();
      },
      [&] { summaryChanged(id); });
}

void RecordEdits::setStatus(const std::string& id, RecordingStatus status) {
  changeStatus(id, status, [&](RecordingMeta& meta) {
    meta.status = rawValue(status);
    // Set whatever the status passed in; restoreStatus changes the status alone and leaves the
    // summary outcome as it was.
    meta.summaryOutcome = "failed";
  });
}

void RecordEdits::restoreStatus(const std::string& id, RecordingStatus status) {
  changeStatus(id, status, [&](RecordingMeta& meta) { meta.status = rawValue(status); });
}

void RecordEdits::removeSummary(const std::string& id) {
  const auto row = index_.recording(id);
  if (!row) return;
  std::error_code ignored;
  // A removal error, or a file already absent, does not stop the record from being reset.
  std::filesystem::remove(recordingFileURL(id, recording_files::kSummary), ignored);
  // With the summary gone, the status falls back to what the folder still supports: transcribed if
  // a transcript header can be read, else recorded.
  const RecordingStatus status =
      readTranscriptHeader(id) ? RecordingStatus::transcribed : RecordingStatus::recorded;
  changeStatus(
      id, status,
      [&](RecordingMeta& meta) {
        meta.status = rawValue(status);
        meta.summaryOutcome.reset();
        // A counterparty with source "llm" goes with the summary; one the user chose stays.
        if (meta.counterparty && meta.counterparty->source == "llm") meta.counterparty.reset();
      },
      [&] { summaryChanged(id); });
}

bool RecordEdits::setUserCounterparty(const std::string& id, const std::optional<std::string>& name) {
  // An empty name is still stored with source "user", which keeps a decision for no counterparty
  // distinct from having no entry at all.
  const CounterpartyMeta chosen{name, "user", std::nullopt, clock_.date()};
  if (!updateRecordingMetaKeepingModificationDate(id, [&](RecordingMeta& meta) { meta.counterparty = chosen; })) {
    return false;
  }
  index_.setCounterparty(id, chosen);
  return true;
}

int RecordEdits::renameCounterparties(const std::set<std::string>& matchKeys, const std::string& newName) {
  int renamed = 0;
  // Iterates over its own copy of the map, since setCounterpartyName changes the index inside the
  // loop.
  const std::map<std::string, CounterpartyMeta> entries = index_.counterparties();
  for (const auto& [id, counterparty] : entries) {
    if (!counterparty.name) continue;
    // Names are matched by key but compared with newName exactly, so another spelling under the
    // same key is rewritten, while an entry already spelled that way is skipped and not counted.
    if (matchKeys.count(counterpartyMatchKey(*counterparty.name)) == 0 || *counterparty.name == newName) continue;
    // A record that cannot be rewritten keeps its old name everywhere and is not counted.
    if (!setCounterpartyNameInMeta(id, newName)) {
      log_.error("cannot rename the counterparty in meta.json of " + id);
      continue;
    }
    index_.setCounterpartyName(id, newName);
    ++renamed;
  }
  return renamed;
}

}  // namespace ostrel
