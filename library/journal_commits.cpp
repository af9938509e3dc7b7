/*
 * Finishes a trim, a merge or a transcode that was prepared as a journal plus staged files beside
 * the live ones. A commit moves the staged files into place, updates meta.json, checks the outcome
 * against the journal and only then deletes the journal, so an interrupted run can be repeated
 * from the start. Repeating works because a staged file that is gone counts as already moved. Trim
 * and merge also bring the index row and the search cache up to date, while the transcode steps
 * are free functions that need no index.
 */
#include "library/journal_commits.h"

#include <system_error>

#include "library/model/audio_duration_probe.h"
#include "library/model/commit_completion.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_id.h"
#include "library/model/recording_meta.h"
#include "library/model/speaker_artifacts.h"
#include "library/model/storage_locations.h"
#include "library/record_edits.h"
#include "library/transcode_commit.h"

namespace ostrel {

namespace stdfs = std::filesystem;
namespace files = recording_files;

namespace {

constexpr const char* kCommitSaveFailed = "保存に失敗しました: ";
constexpr const char* kTrimIncomplete = "トリムの適用が未完了です（次回起動時に再試行します）。";
constexpr const char* kMergeIncomplete = "結合の適用が未完了です（次回起動時に再試行します）。";
constexpr const char* kMergeSourceKept = "統合元の録音を削除できませんでした（次回起動時に再試行します）。";
constexpr const char* kTranscodeIncomplete = "音声の圧縮の適用が未完了です（次回起動時に再試行します）。";

// How closely a probed track must match the length in its journal; a transcode is held to 0.01, a
// trim or merge to 0.05.
constexpr double kTrimTolerance = 0.05;
constexpr double kMergeTolerance = 0.05;
constexpr double kTranscodeTolerance = 0.01;

// The store's own logger, for the steps that run without the store.
const platform::log::Logger& storeLog() {
  static const platform::log::Logger log("AudioOnlyDelete");
  return log;
}

stdfs::path fileOf(const std::string& id, const char* name) { return recordingFileURL(id, name); }

bool fileExists(const stdfs::path& path) {
  std::error_code ignored;
  return stdfs::exists(path, ignored);
}

// Deleting a missing file is no error, which lets a repeated commit pass through the same
// deletions again.
void removeFile(const stdfs::path& path) {
  std::error_code ignored;
  stdfs::remove(path, ignored);
}

// Afterwards the staged content is at `live` and nothing remains at `staged`.
void replaceFile(const stdfs::path& live, const stdfs::path& staged) {
  std::error_code ignored;
  // A failed rename gives no error here. The staged file is then still there, and the completion
  // checks refuse a commit with one left over, so its journal stays.
  stdfs::rename(staged, live, ignored);
}

bool matches(const stdfs::path& track, double expected, double tolerance) {
  return probeAudioDuration(track).matches(expected, tolerance);
}

// A merge journal names the folder it deletes; only another recording's identifier may
// stand there.
std::optional<MergeJournal> readUsableMergeJournal(const std::string& targetID) {
  auto journal = readMergeJournal(targetID);
  // applyMergeCommit deletes the source folder as a whole, so a journal whose source equals its
  // target would take the merged recording with it.
  if (!journal || !isValidRecordingID(journal->sourceID) || journal->sourceID == targetID) return std::nullopt;
  return journal;
}

}  // namespace

JournalCommits::JournalCommits(RecordingIndex& index, RecordingSearch& search, platform::Clock& clock,
                               LibraryErrorReport report)
    : index_(index), search_(search), clock_(clock), report_(std::move(report)) {}

// For the paths that keep the journal: a failed save is reported and the work goes on. The last
// save of a commit calls index_.save() directly, because its failure must stop the journal's
// deletion.
void JournalCommits::saveIndex() {
  auto saved = index_.save();
  if (!saved) report_(std::string(kCommitSaveFailed) + saved.error().description());
}

// Judges by the files on disk, no matter which run put them there. A dropped speaker track must be
// gone; a kept one needs a length in the journal to compare with, and without that the trim does
// not count as complete.
bool isTrimCommitComplete(const std::string& id, bool dropSpeaker, std::optional<double> newSpeakerDuration,
                          double newMicDuration) {
  if (!matches(fileOf(id, files::kMic), newMicDuration, kTrimTolerance)) return false;
  if (dropSpeaker) {
    if (fileExists(fileOf(id, files::kSpeaker))) return false;
  } else if (!newSpeakerDuration || !matches(fileOf(id, files::kSpeaker), *newSpeakerDuration, kTrimTolerance)) {
    return false;
  }
  for (const char* name : {files::kMicTrimTemp, files::kSpeakerTrimTemp, files::kTranscript, files::kSummary}) {
    if (fileExists(fileOf(id, name))) return false;
  }
  return true;
}

bool isMergeCommitComplete(const std::string& targetID, const MergeJournal& journal) {
  const std::string& id = targetID;
  if (!matches(fileOf(id, files::kMic), journal.newMicDuration, kMergeTolerance)) return false;
  const stdfs::path speaker = fileOf(id, files::kSpeaker);
  // A dropped track must be gone, a track without a length in the journal must merely exist, and
  // one with a length must match it.
  if (journal.dropSpeaker) {
    if (fileExists(speaker)) return false;
  } else if (!journal.newSpeakerDuration) {
    if (!fileExists(speaker)) return false;
  } else if (!matches(speaker, *journal.newSpeakerDuration, kMergeTolerance)) {
    return false;
  }
  for (const char* name : {files::kMicMergeTemp, files::kSpeakerMergeTemp, files::kTranscriptMergeTemp}) {
    if (fileExists(fileOf(id, name))) return false;
  }
  if (fileExists(fileOf(id, files::kTranscript)) != journal.mergedTranscript) return false;
  return !fileExists(fileOf(id, files::kSummary));
}

bool isTranscodeCommitComplete(const std::string& id, const TranscodeJournal& journal) {
  if (!matches(fileOf(id, files::kMic), journal.newMicDuration, kTranscodeTolerance)) return false;
  if (journal.newSpeakerDuration &&
      !matches(fileOf(id, files::kSpeaker), *journal.newSpeakerDuration, kTranscodeTolerance)) {
    return false;
  }
  if (fileExists(fileOf(id, files::kMicTranscodeTemp)) || fileExists(fileOf(id, files::kSpeakerTranscodeTemp))) return false;
  const auto meta = readRecordingMeta(id);
  // An unreadable meta.json does not hold the commit up; a readable one must already name the
  // journal's codec.
  return !meta || meta->audioCodec == journal.audioCodec;
}

void JournalCommits::applyTrimCommit(const std::string& id) {
  const auto journal = readTrimJournal(id);
  if (!journal) return;
  if (journal->dropSpeaker) {
    removeFile(fileOf(id, files::kSpeaker));
    removeFile(fileOf(id, files::kSpeakerTrimTemp));
  } else if (fileExists(fileOf(id, files::kSpeakerTrimTemp))) {
    replaceFile(fileOf(id, files::kSpeaker), fileOf(id, files::kSpeakerTrimTemp));
  }
  if (fileExists(fileOf(id, files::kMicTrimTemp))) replaceFile(fileOf(id, files::kMic), fileOf(id, files::kMicTrimTemp));
  for (const char* name : {files::kTranscript, files::kSummary, files::kMicPeaks, files::kSpeakerPeaks, files::kSpeakers}) {
    removeFile(fileOf(id, name));
  }
  const auto row = index_.recording(id);
  // Until meta.json tells the new lengths the journal stays, so the next launch retries.
  bool metaWritten = false;
  if (auto meta = readRecordingMeta(id)) {
    meta->duration = journal->newDuration;
    meta->speakerOffsetSeconds = journal->newOffset;
    meta->muteSpans = journal->newMuteSpans;
    meta->status = rawValue(RecordingStatus::recorded);
    meta->transcriptionOutcome.reset();
    meta->diarizationOutcome.reset();
    meta->summaryOutcome.reset();
    if (meta->counterparty && meta->counterparty->source == "llm") meta->counterparty.reset();
    metaWritten = RecordEdits::writeMeta(*meta).hasValue();
  } else {
    // With no readable meta.json a new one is built from the index row, or without a row from the
    // fallback title and the folder's creation date, so the new length still gets recorded.
    RecordingMeta rebuilt;
    rebuilt.id = id;
    rebuilt.title = row ? row->title() : RecordEdits::fallbackTitle(id);
    rebuilt.createdAt = row ? row->createdAt() : fileCreationDate(recordingFolderURL(id), clock_.date());
    rebuilt.duration = journal->newDuration;
    rebuilt.status = rawValue(RecordingStatus::recorded);
    rebuilt.speakerOffsetSeconds = journal->newOffset;
    rebuilt.muteSpans = journal->newMuteSpans;
    metaWritten = RecordEdits::writeMeta(rebuilt).hasValue();
  }
  index_.reindexRecording(id);
  search_.refreshSummaryCache(id);
  if (row) {
    row->setDuration(journal->newDuration);
    row->setStatus(RecordingStatus::recorded);
  }
  // The row is saved and the index reloaded even though the trim is unfinished; the journal and
  // any staged files stay for the next attempt.
  if (!metaWritten ||
      !isTrimCommitComplete(id, journal->dropSpeaker, journal->newSpeakerDuration, journal->newMicDuration)) {
    saveIndex();
    index_.reload();
    report_(std::string(kTrimIncomplete));
    return;
  }
  // The journal may go only once the row is stored. If it went earlier, a failed save would leave
  // the old duration in the index with nothing to trigger another try.
  if (auto saved = index_.save(); !saved) {
    report_(std::string(kCommitSaveFailed) + saved.error().description());
    index_.reload();
    return;
  }
  for (const char* name : {files::kTrimJournal, files::kMicTrimTemp, files::kSpeakerTrimTemp}) removeFile(fileOf(id, name));
  index_.reload();
}

// Changes only the object; the caller writes it. Event, attendee and notes fields are replaced
// even by empty journal values, whereas the codec is kept when the journal names none.
void JournalCommits::applyMergeJournalToMeta(RecordingMeta& meta, const MergeJournal& journal, RecordingStatus status) {
  meta.duration = journal.newMicDuration;
  meta.speakerOffsetSeconds = journal.newSpeakerOffset;
  meta.muteSpans = journal.newMuteSpans;
  meta.status = rawValue(status);
  meta.transcriptionOutcome =
      journal.marksTranscriptPartial() ? std::optional<std::string>("partial") : std::nullopt;
  meta.diarizationOutcome.reset();
  meta.summaryOutcome.reset();
  if (meta.counterparty && meta.counterparty->source == "llm") meta.counterparty.reset();
  meta.meetMeetingCode = journal.newMeetMeetingCode;
  meta.attendeeNames = journal.newAttendeeNames;
  meta.linkedEvent = journal.newLinkedEvent;
  meta.eventLinkSource = journal.newEventLinkSource;
  meta.meetingNotes = journal.newMeetingNotes;
  if (journal.newAudioCodec) meta.audioCodec = journal.newAudioCodec;
}

void JournalCommits::applyMergeCommit(const std::string& targetID) {
  const std::string& id = targetID;
  const auto journal = readUsableMergeJournal(id);
  if (!journal) return;
  if (fileExists(fileOf(id, files::kMicMergeTemp))) replaceFile(fileOf(id, files::kMic), fileOf(id, files::kMicMergeTemp));
  if (journal->dropSpeaker) {
    removeFile(fileOf(id, files::kSpeaker));
    removeFile(fileOf(id, files::kSpeakerMergeTemp));
  } else if (fileExists(fileOf(id, files::kSpeakerMergeTemp))) {
    replaceFile(fileOf(id, files::kSpeaker), fileOf(id, files::kSpeakerMergeTemp));
  }
  if (journal->mergedTranscript) {
    // No staged transcript at this point is taken to mean that an earlier run moved it, so the
    // live one is kept.
    if (fileExists(fileOf(id, files::kTranscriptMergeTemp))) {
      replaceFile(fileOf(id, files::kTranscript), fileOf(id, files::kTranscriptMergeTemp));
    }
  } else {
    removeFile(fileOf(id, files::kTranscript));
  }
  for (const char* name :
       {files::kSummary, files::kMicPeaks, files::kSpeakerPeaks, files::kSpeakers, files::kSpeakerEdits}) {
    removeFile(fileOf(id, name));
  }
  const RecordingStatus status = journal->mergedTranscript ? RecordingStatus::transcribed : RecordingStatus::recorded;
  // Starts as true because a missing meta.json is not rebuilt here and does not stop the merge,
  // unlike in applyTrimCommit.
  bool metaWritten = true;
  if (auto meta = readRecordingMeta(id)) {
    applyMergeJournalToMeta(*meta, *journal, status);
    metaWritten = RecordEdits::writeMeta(*meta).hasValue();
  }
  index_.reindexRecording(id);
  search_.refreshSummaryCache(id);
  if (const auto row = index_.recording(id)) {
    row->setDuration(journal->newMicDuration);
    row->setStatus(status);
  }
  if (!metaWritten || !isMergeCommitComplete(id, *journal)) {
    saveIndex();
    index_.reload();
    report_(std::string(kMergeIncomplete));
    return;
  }
  // The source goes only after the target has passed the completion check; until then its
  // recording is still in place.
  const stdfs::path source = recordingFolderURL(journal->sourceID);
  std::error_code ignored;
  if (fileExists(source)) stdfs::remove_all(source, ignored);
  // Deletion may stop halfway, so the folder is looked for again. If it is still there, its row
  // and the journal stay, and a later run finds the swaps done and tries the deletion again.
  if (fileExists(source)) {
    saveIndex();
    index_.reload();
    report_(std::string(kMergeSourceKept));
    return;
  }
  if (const auto sourceRow = index_.recording(journal->sourceID)) index_.removeRow(sourceRow);
  // If this save fails, the source folder is gone but its row is still stored; the journal remains
  // so that a repeat can remove the row.
  if (auto saved = index_.save(); !saved) {
    report_(std::string(kCommitSaveFailed) + saved.error().description());
    index_.reload();
    return;
  }
  for (const char* name : {files::kMergeJournal, files::kMicMergeTemp, files::kSpeakerMergeTemp, files::kTranscriptMergeTemp}) {
    removeFile(fileOf(id, name));
  }
  index_.reload();
}

// An empty result means there is no usable journal; a swap that failed comes back with swapped set
// to false. The index and meta.json are left alone, and recordTranscodeSwap updates the latter
// next.
std::optional<TranscodeSwap> swapTranscodedTracks(const std::string& id) {
  auto journal = readTranscodeJournal(id);
  if (!journal) return std::nullopt;
  if (fileExists(fileOf(id, files::kMicTranscodeTemp))) {
    replaceFile(fileOf(id, files::kMic), fileOf(id, files::kMicTranscodeTemp));
  }
  if (journal->newSpeakerDuration && fileExists(fileOf(id, files::kSpeakerTranscodeTemp))) {
    replaceFile(fileOf(id, files::kSpeaker), fileOf(id, files::kSpeakerTranscodeTemp));
  }
  removeFile(fileOf(id, files::kMicPeaks));
  removeFile(fileOf(id, files::kSpeakerPeaks));
  TranscodeSwap swap;
  // The speaker track counts only when the journal gives it a length. One staged file left over is
  // enough to make swapped false, and then no fingerprints are taken, since they could name the
  // old bytes.
  swap.swapped = !fileExists(fileOf(id, files::kMicTranscodeTemp)) &&
                 (!journal->newSpeakerDuration || !fileExists(fileOf(id, files::kSpeakerTranscodeTemp)));
  if (swap.swapped) {
    swap.micFingerprint = audioFingerprint(fileOf(id, files::kMic));
    if (journal->newSpeakerDuration) swap.speakerFingerprint = audioFingerprint(fileOf(id, files::kSpeaker));
  }
  swap.journal = std::move(*journal);
  return swap;
}

void recordTranscodeSwap(const std::string& id, const TranscodeSwap& swap) {
  // After a failed swap a live track may still have its old encoding, so meta.json must not name
  // the new codec yet.
  if (!swap.swapped) return;
  if (auto meta = readRecordingMeta(id)) {
    meta->audioCodec = swap.journal.audioCodec;
    // Logging is enough here: if meta.json still names another codec, isTranscodeCommitComplete
    // sees the difference and the journal is kept.
    if (auto written = writeRecordingMeta(*meta); !written) {
      storeLog().error("cannot write meta.json of " + meta->id + ": " + written.error().description());
    }
  }
  // The speaker files name their track by a fingerprint of its bytes, which the new
  // encoding changed; they follow the track so that its labels stay bound to it.
  if (swap.micFingerprint) rebindSpeakerArtifactsToFingerprint(id, *swap.micFingerprint, DiarizationAudioSource::mic);
  if (swap.speakerFingerprint) {
    rebindSpeakerArtifactsToFingerprint(id, *swap.speakerFingerprint, DiarizationAudioSource::speaker);
  }
}

// Deletes nothing when the check fails, which leaves the journal in place for a retry.
bool completeTranscodeCommit(const std::string& id, const TranscodeJournal& journal) {
  if (!isTranscodeCommitComplete(id, journal)) return false;
  for (const char* name : {files::kTranscodeJournal, files::kMicTranscodeTemp, files::kSpeakerTranscodeTemp}) {
    removeFile(fileOf(id, name));
  }
  return true;
}

void JournalCommits::reportTranscodeCommit(bool complete) {
  if (!complete) report_(std::string(kTranscodeIncomplete));
}

// The order of the steps matters: the check expects the codec that recording writes. A failed swap
// needs no branch of its own, since recording is skipped, the leftover staged file fails the check
// and the message goes out.
void JournalCommits::applyTranscodeCommit(const std::string& id) {
  const auto swap = swapTranscodedTracks(id);
  if (!swap) return;
  recordTranscodeSwap(id, *swap);
  if (!completeTranscodeCommit(id, swap->journal)) report_(std::string(kTranscodeIncomplete));
}

}  // namespace ostrel
