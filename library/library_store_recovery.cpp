/*
 * Brings the index into line with the recording folders at launch. One listing of the folders
 * drives several passes: journaled trims and merges are committed, the rows are fetched,
 * transcodes are committed, and then each folder's record and microphone file decide whether its
 * row is kept, restored, marked for repair or dropped. Rows without a folder go last, before the
 * index is saved and reloaded. The helpers that rewrite a record read it again first, since an
 * earlier step may have written it.
 */
#include "library/library_store.h"

#include <cmath>
#include <future>
#include <system_error>
#include <thread>

#include "library/model/audio_duration_probe.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_id.h"
#include "library/model/sidecar_reads.h"
#include "library/model/storage_locations.h"
#include "platform/media/media_probe.h"
#include "platform/media/remuxer.h"

namespace ostrel {

namespace stdfs = std::filesystem;
namespace files = recording_files;

namespace {

// A path that is missing or cannot be queried counts as no directory.
bool isDirectory(const stdfs::path& path) {
  std::error_code ignored;
  return stdfs::is_directory(path, ignored);
}

void removeFiles(const std::string& id, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::error_code ignored;
    stdfs::remove(recordingFileURL(id, name), ignored);
  }
}

// Dot names are skipped, but plain files are listed too, so callers must still check that a name
// is a folder.
std::vector<std::string> listFolderNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (stdfs::directory_iterator it(recordingsDirectory(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    names.push_back(name);
  }
  return names;
}

// Used just before a record is rewritten. writeRecordingMeta gets only the record and no folder,
// so a record carrying another folder's id is refused here.
std::optional<RecordingMeta> readOwnMeta(const std::string& id) {
  auto meta = readRecordingMeta(id);
  if (!meta || meta->id != id) return std::nullopt;
  return meta;
}

// Whether the folder holds anything worth keeping besides an empty microphone file.
bool holdsOtherContent(const std::string& id) {
  for (const char* name : {files::kSpeaker, files::kTranscript, files::kSummary, files::kSpeakers,
                           files::kSpeakerEdits}) {
    std::error_code error;
    // A missing file gives an error and an empty one gives 0, so neither counts: a 0-byte
    // transcript alone does not keep a folder, a 1-byte one does.
    const auto size = stdfs::file_size(recordingFileURL(id, name), error);
    if (!error && size > 0) return true;
  }
  return false;
}

// Matches the pair of values markUnreadable writes, which is how its verdict carries over to the
// next launch.
bool isKeptForRepair(const RecordingMeta& meta) {
  return meta.status == rawValue(RecordingStatus::needsRepair) && meta.recoveryState == "unreadable";
}

// The furthest result on disk wins: a summary counts even when no transcript header can be read.
RecordingStatus statusFromFiles(const std::string& id) {
  if (readSummaryMarkdown(id)) return RecordingStatus::summarized;
  if (readTranscriptHeader(id)) return RecordingStatus::transcribed;
  return RecordingStatus::recorded;
}

}  // namespace

void LibraryStore::recoverOnLaunch() {
  const std::vector<std::string> entries = listFolderNames();
  // Asked again in every pass, because the listing is taken once and a commit in between may have
  // changed what is on disk.
  const auto folderExists = [](const std::string& name) { return isDirectory(recordingFolderURL(name)); };

  for (const std::string& name : entries) {
    if (!folderExists(name)) continue;
    if (readTrimJournal(name)) {
      applyTrimCommit(name);
    } else {
      // Without a readable journal the temporary files belong to no commit, so they are dropped
      // and the recording's own files stay as they were.
      removeFiles(name, {files::kMicTrimTemp, files::kSpeakerTrimTemp});
    }
  }
  for (const std::string& name : entries) {
    if (!folderExists(name)) continue;
    const auto journal = readMergeJournal(name);
    // A journal that names an invalid source, or the folder itself as its own source, is not
    // applied; only the temporary files go.
    if (journal && isValidRecordingID(journal->sourceID) && journal->sourceID != name) {
      applyMergeCommit(name);
    } else {
      removeFiles(name, {files::kMicMergeTemp, files::kSpeakerMergeTemp, files::kTranscriptMergeTemp});
    }
  }

  // Fetched after the trim and merge commits, so that any row they changed is seen as it now
  // stands.
  std::map<std::string, std::shared_ptr<Recording>> rows;
  const auto fetched = fetchRecordings();
  for (const auto& row : fetched) rows.emplace(row->id(), row);

  for (const std::string& name : entries) {
    if (!folderExists(name)) continue;
    if (readTranscodeJournal(name)) {
      applyTranscodeCommit(name);
    } else {
      removeFiles(name, {files::kMicTranscodeTemp, files::kSpeakerTranscodeTemp});
    }
  }

  std::set<std::string> seen;
  std::set<std::string> deletedRows;
  for (const std::string& name : entries) {
    if (!folderExists(name)) continue;
    seen.insert(name);
    const auto row = rows.find(name);
    const std::shared_ptr<Recording> existing = row == rows.end() ? nullptr : row->second;
    const auto meta = readRecordingMeta(name);
    if (meta && meta->isAudioDeleted()) {
      // Deleting again finishes a deletion that was cut short after the record was marked. The
      // loop must move on afterwards: the missing microphone file would otherwise get the row
      // removed below.
      deleteAudioFiles(name);
      if (!existing) {
        log_.info("reconcile: restoring row for audio-deleted recording id=" + name);
        restoreRowFromMeta(name);
      }
      continue;
    }
    const AudioDurationProbe mic = probeAudioDuration(recordingFileURL(name, files::kMic));
    switch (mic.kind) {
      case AudioDurationProbe::Kind::unreadable:
        markUnreadable(name, existing);
        break;
      case AudioDurationProbe::Kind::missing:
      case AudioDurationProbe::Kind::empty:
        // A record that cannot be read goes with its folder only when nothing else of
        // the recording is left there; otherwise the recording is kept for repair.
        if ((!meta && holdsOtherContent(name)) || (meta && isKeptForRepair(*meta))) {
          markUnreadable(name, existing);
          break;
        }
        // The row goes in either case, but the folder is erased only when it has no readable
        // record and its name is a valid recording id. A folder with a readable record stays on
        // disk without a row.
        if (existing) {
          context_.remove(existing);
          deletedRows.insert(name);
        }
        if (meta || !isValidRecordingID(name)) break;
        {
          std::error_code ignored;
          stdfs::remove_all(recordingFolderURL(name), ignored);
        }
        break;
      case AudioDurationProbe::Kind::duration: {
        const bool wasRecording = meta && meta->status == rawValue(RecordingStatus::recording);
        if (wasRecording) {
          // The probe above found a length, yet a recording cut off midway may have a container
          // that states none. Only a missing, non-finite or non-positive length leads to the
          // remux.
          const auto asset = platform::media::MediaProbe::containerDuration(recordingFileURL(name, files::kMic));
          if (!asset || !std::isfinite(*asset) || !(*asset > 0)) remuxMicAudio(name);
        }
        // The row is restored before the mute spans are closed, because both write the record and
        // the second reads back what the first wrote.
        if (!existing) restoreMissingRow(name, wasRecording, mic.seconds);
        closeOpenMuteSpansInMeta(name, mic.seconds);
        break;
      }
    }
  }

  // Visited folders are all in seen, so what is left here are rows whose folder is gone.
  for (const auto& [id, row] : rows) {
    if (seen.count(id) == 0 && deletedRows.count(id) == 0) context_.remove(row);
  }
  // Saving comes before the reload, once all inserts, removals and status changes above are done.
  saveIndex();
  reload();
}

void LibraryStore::restoreRowFromMeta(const std::string& folder) {
  const auto meta = readRecordingMeta(folder);
  if (!meta) return;
  auto status = recordingStatusFromRaw(meta->status);
  // These states describe work that ended with the previous run, or a repair verdict, so the files
  // decide instead. A record left at summarizing with a transcript but no summary comes back as
  // transcribed. The record itself is not rewritten.
  if (!status || *status == RecordingStatus::recording || *status == RecordingStatus::finalizing ||
      *status == RecordingStatus::summarizing || *status == RecordingStatus::needsRepair) {
    status = statusFromFiles(folder);
  }
  context_.insert(std::make_shared<Recording>(folder, meta->title, meta->createdAt, meta->duration, *status, folder));
}

// Rebuilds a row for a folder with playable audio, then writes the same values to its record. The
// duration is the probed one, not the record's, while title and creation date come from the record
// if there is one.
void LibraryStore::restoreMissingRow(const std::string& folder, bool wasRecording, double micDuration) {
  const auto existing = readRecordingMeta(folder);
  const auto transcript = readTranscriptHeader(folder);
  RecordingStatus status = RecordingStatus::recorded;
  std::optional<std::string> summaryOutcome;
  if (readSummaryMarkdown(folder)) {
    status = RecordingStatus::summarized;
  } else {
    status = transcript ? RecordingStatus::transcribed : RecordingStatus::recorded;
    // Carried over only while no summary exists; once there is one, the old outcome is cleared
    // from the record.
    if (existing) summaryOutcome = existing->summaryOutcome;
  }
  const std::optional<std::string> transcriptionOutcome =
      transcript && transcript->partial ? std::optional<std::string>("partial") : std::nullopt;
  const std::string title = existing ? existing->title : fallbackTitle(folder);
  const platform::Date createdAt =
      existing ? existing->createdAt : fileCreationDate(recordingFolderURL(folder), clock_.date());
  context_.insert(std::make_shared<Recording>(folder, title, createdAt, micDuration, status, folder));

  RecordingMeta meta;
  if (existing) {
    auto again = readOwnMeta(folder);
    // The row is already in the index at this point; only the record is left untouched.
    if (!again) return;
    meta = std::move(*again);
    meta.summaryOutcome = summaryOutcome;
  } else {
    meta.id = folder;
  }
  meta.title = title;
  meta.createdAt = createdAt;
  meta.duration = micDuration;
  meta.status = rawValue(status);
  meta.transcriptionOutcome = transcriptionOutcome;
  // Otherwise a recovery state already in the record is kept.
  if (wasRecording) meta.recoveryState = "recovered";
  (void)writeRecordingMeta(meta);
}

// Keeps the recording visible instead of dropping it. Take a folder with a transcript, an empty
// microphone file and no readable record: this launch writes needsRepair and unreadable, and the
// next one finds them through isKeptForRepair and marks it again rather than removing its row.
void LibraryStore::markUnreadable(const std::string& folder, const std::shared_ptr<Recording>& existing) {
  const auto meta = readRecordingMeta(folder);
  const platform::Date folderCreated = fileCreationDate(recordingFolderURL(folder), clock_.date());
  if (existing) {
    // An existing row keeps its title, date and duration; only its status changes.
    existing->setStatus(RecordingStatus::needsRepair);
  } else {
    context_.insert(std::make_shared<Recording>(folder, meta ? meta->title : fallbackTitle(folder),
                                                meta ? meta->createdAt : folderCreated, meta ? meta->duration : 0,
                                                RecordingStatus::needsRepair, folder));
  }
  RecordingMeta written;
  if (meta) {
    auto again = readOwnMeta(folder);
    if (!again) return;
    written = std::move(*again);
  } else {
    written.id = folder;
    written.title = fallbackTitle(folder);
    written.createdAt = folderCreated;
  }
  written.status = rawValue(RecordingStatus::needsRepair);
  written.recoveryState = "unreadable";
  (void)writeRecordingMeta(written);
}

// Writes to a temporary file and renames it over the source only on success, so a failed or late
// export leaves the original recording in place. The trim's temporary name is free here because
// the trim pass has already run.
void LibraryStore::remuxMicAudio(const std::string& folder) {
  const stdfs::path source = recordingFileURL(folder, files::kMic);
  const stdfs::path temporary = recordingFileURL(folder, files::kMicTrimTemp);
  std::error_code ignored;
  stdfs::remove(temporary, ignored);
  // A hung export must not hold up the launch: the worker is left behind and its output,
  // if it ever appears, is a temporary file the next launch removes.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> finished = done->get_future();
  // The promise is shared and the paths are copied, since the thread may outlive this call.
  std::thread([done, source, temporary] {
    done->set_value(platform::media::Remuxer::passthrough(source, temporary).hasValue());
  }).detach();
  // The order of the tests matters: get() would block on an export that has not finished, so it is
  // reached only once the wait reports ready.
  const bool completed =
      finished.wait_for(remuxTimeout_) == std::future_status::ready && finished.get() && stdfs::exists(temporary, ignored);
  if (completed) stdfs::rename(temporary, source, ignored);
  stdfs::remove(temporary, ignored);
}

// Ends the mute spans a cut recording left open, using the lengths of the tracks. A record without
// open spans is not rewritten.
void LibraryStore::closeOpenMuteSpansInMeta(const std::string& folder, double micDuration) {
  const auto meta = readRecordingMeta(folder);
  if (!meta || !meta->muteSpans || meta->muteSpans->empty()) return;
  bool anyOpen = false;
  bool speakerOpen = false;
  for (const MuteSpan& span : *meta->muteSpans) {
    if (span.end) continue;
    anyOpen = true;
    speakerOpen = speakerOpen || span.channel == MuteSpan::Channel::speaker;
  }
  if (!anyOpen) return;
  // Stays empty when the speaker track is missing, empty or unreadable; the track is probed only
  // if one of its spans is open.
  std::optional<double> speakerEnd;
  if (speakerOpen) {
    const AudioDurationProbe speaker = probeAudioDuration(recordingFileURL(folder, files::kSpeaker));
    if (speaker.kind == AudioDurationProbe::Kind::duration) speakerEnd = speaker.seconds;
  }
  const std::vector<MuteSpan> closed = closeOpenMuteSpans(*meta->muteSpans, micDuration, speakerEnd);
  auto again = readOwnMeta(folder);
  if (!again) return;
  // An empty result is stored as no spans at all, not as an empty list.
  again->muteSpans = closed.empty() ? std::nullopt : std::optional<std::vector<MuteSpan>>(closed);
  (void)writeRecordingMeta(*again);
}

}  // namespace ostrel
