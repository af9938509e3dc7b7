/*
 * Deletes whole recordings or their audio alone. A whole deletion removes the folder first and the
 * index row second, then saves and reloads the index, so files that could not be removed keep
 * their row. An audio deletion keeps the row, marks the record as without audio, reads the mark
 * back and only then unlinks the tracks. The batch methods pass over held recordings and return
 * how many ids were done and which were not.
 */
#include "library/recording_deletion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "library/model/recording_id.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"

namespace ostrel {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kFolderRemovalFailed = "録音ファイルの削除に失敗しました: ";
constexpr const char* kAudioRemovalFailed = "音声の削除に失敗しました: ";
constexpr const char* kMarkNotConfirmed = "録音情報の更新に失敗したため、音声を削除しませんでした。";
constexpr const char* kNotARecordingFolder = "録音フォルダではありません";

// Of two rows with the same id the first stays, since emplace does not overwrite.
std::map<std::string, std::shared_ptr<Recording>> rowsByID(const std::vector<std::shared_ptr<Recording>>& rows) {
  std::map<std::string, std::shared_ptr<Recording>> map;
  for (const auto& row : rows) map.emplace(row->id(), row);
  return map;
}

}  // namespace

RecordingDeletion::RecordingDeletion(RecordingIndex& index, RecordEdits& edits, platform::Clock& clock,
                                     HoldCheck isHeld, LibraryErrorReport report)
    : index_(index), edits_(edits), clock_(clock), isHeld_(std::move(isHeld)), report_(std::move(report)) {}

void RecordingDeletion::deleteRecording(const std::shared_ptr<Recording>& row) {
  // A null row or a held recording is passed over without a report.
  if (!row || isHeld_(row->id())) return;
  // On failure the reason is already reported and the row is still in the index, so there is
  // nothing to save.
  if (!deleteRecordingFiles(row)) return;
  edits_.saveIndex();
  index_.reload();
}

// Neither asks for holds nor saves the index: the callers here do both, which lets a batch save
// once.
bool RecordingDeletion::deleteRecordingFiles(const std::shared_ptr<Recording>& row) {
  // The folder name comes from the index; a name of another shape could reach outside
  // the recordings folder.
  if (!isValidRecordingID(row->folderName())) {
    report_(std::string(kFolderRemovalFailed) + kNotARecordingFolder);
    return false;
  }
  const stdfs::path folder = row->folderURL();
  std::error_code error;
  if (stdfs::exists(folder, error)) {
    stdfs::remove_all(folder, error);
    if (error) {
      report_(std::string(kFolderRemovalFailed) + error.message());
      return false;
    }
  }
  // Reached also when the folder was already gone, so a row without files can still be deleted.
  index_.removeRow(row);
  return true;
}

std::pair<int, std::vector<std::string>> RecordingDeletion::deleteRecordings(const std::vector<std::string>& ids) {
  if (ids.empty()) return {0, {}};
  const auto rows = rowsByID(index_.fetchRecordings());
  int deleted = 0;
  std::vector<std::string> kept;
  for (const std::string& id : ids) {
    if (isHeld_(id)) {
      kept.push_back(id);
      continue;
    }
    const auto row = rows.find(id);
    // An id without a row counts as deleted, there being nothing left to remove. With ids a
    // (held), b (no row) and c (removed), the result is 2 and the list holding a.
    if (row == rows.end() || deleteRecordingFiles(row->second)) {
      ++deleted;
    } else {
      kept.push_back(id);
    }
  }
  // One save and one reload serve the whole batch.
  edits_.saveIndex();
  index_.reload();
  return {deleted, kept};
}

std::pair<int, std::vector<std::string>> RecordingDeletion::deleteAudio(const std::vector<std::string>& ids) {
  if (ids.empty()) return {0, {}};
  const auto rows = rowsByID(index_.fetchRecordings());
  int deleted = 0;
  std::vector<std::string> skipped;
  for (const std::string& id : ids) {
    const auto row = rows.find(id);
    // Unlike in deleteRecordings, an id without a row is skipped here.
    if (row == rows.end() || isHeld_(id)) {
      skipped.push_back(id);
      continue;
    }
    const std::string& status = row->second->statusRaw();
    if (status == "recording" || status == "finalizing" || status == "summarizing" || status == "needsRepair" ||
        hasPendingCommitJournal(id)) {
      skipped.push_back(id);
      continue;
    }
    // Without a readable record the deletion could not be marked, so the audio stays.
    const auto meta = readRecordingMeta(id);
    if (!meta) {
      skipped.push_back(id);
      continue;
    }
    // A record already marked goes straight to the files, so a call after a failed removal tries
    // the remaining ones again.
    if (!meta->isAudioDeleted()) {
      const platform::Date markedAt = clock_.date();
      (void)updateRecordingMeta(id, [&](RecordingMeta& marked) { marked.audioDeletedAt = markedAt; });
      // The update's own result is dropped; what counts is that the record, read again, carries
      // the mark.
      const auto confirmed = readRecordingMeta(id);
      if (!confirmed || !confirmed->isAudioDeleted()) {
        report_(std::string(kMarkNotConfirmed));
        skipped.push_back(id);
        continue;
      }
    }
    if (deleteAudioFiles(id)) {
      ++deleted;
    } else {
      skipped.push_back(id);
    }
  }
  index_.reload();
  return {deleted, skipped};
}

bool RecordingDeletion::deleteAudioFiles(const std::string& id) {
  std::optional<std::string> failure = removeAudioFiles(id);
  if (!failure) return true;
  report_(std::move(failure));
  return false;
}

std::optional<std::string> RecordingDeletion::removeAudioFiles(const std::string& id) {
  // The folder is opened without following a link: the tracks of a folder that leads out of
  // the library are not the library's to delete. A link among the files goes itself, never
  // what it names.
  const auto failed = [](int error) {
    return std::string(kAudioRemovalFailed) + std::error_code(error, std::generic_category()).message();
  };
  const platform::fs::FileDescriptor folder = openInBaseDirectory(recordingFolderURL(id), O_RDONLY | O_DIRECTORY);
  // A missing folder has no audio left and counts as success.
  if (!folder) return errno == ENOENT ? std::nullopt : std::optional<std::string>(failed(errno));
  std::optional<std::string> failure;
  for (const stdfs::path& file : audioArtifactURLs(id)) {
    // Names are resolved against the opened folder, not by the full path again. A file that is not
    // there is no failure, and after a real one the loop goes on, so one bad file does not keep
    // the others.
    if (::unlinkat(folder.get(), file.filename().c_str(), 0) != 0 && errno != ENOENT) failure = failed(errno);
  }
  return failure;
}

}  // namespace ostrel
