/*
 * Renames a recording in the library and then, through a queue of its own for each recording, its
 * document in the drive. A queued request carries no title: it reads meta.json when its turn
 * comes, so the latest title is sent and requests that have become redundant are skipped. Two maps
 * hold the newest task and its token for each recording, and a third remembers the title last
 * known to be on the document.
 */
#include <QPointer>

#include "backend/backend_session.h"
#include "backend/drive_store_service.h"
#include "library/model/recording_meta.h"
#include "library/record_edits.h"
#include "platform/concurrency/completion.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/stored_recording_work.h"

// The rename of a stored recording and of its meeting document in the cloud drive.
namespace ostrel {
namespace {

const platform::log::Logger& driveLog() {
  static const platform::log::Logger log("DriveStore");
  return log;
}

// Resumes in a later turn of the main loop, as a newly started main-thread task does: a
// burst of renames committed in one turn is read by its first request as a whole.
QCoro::Task<void> nextTurn() {
  platform::Completion turn;
  platform::MainExecutor::post([turn] { turn.complete(); });
  platform::CompletionAwaiter waiting(turn);
  co_await waiting;
}

// Any state other than "failed" counts as live; a recording that was never published has no
// drivePublish at all.
bool hasLiveDocument(const RecordingMeta& meta) {
  return meta.drivePublish && meta.drivePublish->state != "failed";
}

}  // namespace

void StoredRecordingWork::renameRecording(const std::string& recordingID, const std::string& title) {
  if (!library_.edits.renameRecording(recordingID, title)) return;
  const auto meta = readRecordingMeta(recordingID);
  // Leaving here keeps the library's rename and sends nothing to the drive.
  if (!meta || !hasLiveDocument(*meta) || !backendSession_.state().isSignedIn()) return;
  renameOnDrive(recordingID);
}

void StoredRecordingWork::renameOnDrive(const std::string& recordingID) {
  std::optional<platform::TaskHandle> previous;
  if (auto it = driveRenameTasks_.find(recordingID); it != driveRenameTasks_.end()) previous = it->second;
  // The token tells the newest request from older ones. If request 2 arrives while request 1 runs,
  // request 1 finds 2 instead of 1 at its end and leaves both map entries for request 2 to erase.
  const std::uint64_t token = ++driveRenameCounter_;
  driveRenameGeneration_[recordingID] = token;
  QPointer<StoredRecordingWork> self(this);
  platform::TaskHandle task =
      platform::spawn(this, [self, previous, recordingID, token](platform::CancellationToken) -> QCoro::Task<void> {
        // The wait also lets renameOnDrive store the task handle before this body can reach its
        // clean-up, which would otherwise erase too early.
        auto later = nextTurn();
        co_await later;
        if (previous) {
          auto waiting = previous->done();
          co_await waiting;
        }
        if (!self) co_return;
        auto renaming = self->performDriveRename(recordingID);
        co_await renaming;
        if (!self) co_return;
        if (auto it = self->driveRenameGeneration_.find(recordingID);
            it != self->driveRenameGeneration_.end() && it->second == token) {
          self->driveRenameGeneration_.erase(it);
          self->driveRenameTasks_.erase(recordingID);
        }
      });
  driveRenameTasks_[recordingID] = task;
}

bool StoredRecordingWork::renamingOnDrive() const {
  return !driveRenameTasks_.empty() || !driveRenameGeneration_.empty();
}

void StoredRecordingWork::noteDocumentTitle(const std::string& recordingID, std::string title) {
  lastDriveRenamedTitle_[recordingID] = std::move(title);
}

std::optional<std::string> StoredRecordingWork::documentTitle(const std::string& recordingID) const {
  const auto found = lastDriveRenamedTitle_.find(recordingID);
  if (found == lastDriveRenamedTitle_.end()) return std::nullopt;
  return found->second;
}

QCoro::Task<void> StoredRecordingWork::performDriveRename(std::string recordingID) {
  const auto meta = readRecordingMeta(recordingID);
  if (!meta || !hasLiveDocument(*meta)) co_return;
  const std::string title = meta->title;
  // After renames to A, B and C in one turn, the first request reads and sends C; the other two
  // find C here and send nothing.
  if (auto it = lastDriveRenamedTitle_.find(recordingID); it != lastDriveRenamedTitle_.end() && it->second == title) {
    driveLog().debug("rename skipped (unchanged): id=" + recordingID);
    co_return;
  }
  QPointer<StoredRecordingWork> self(this);
  auto renaming = driveStore_.rename(recordingID, title);
  const DriveResult<void> result = co_await renaming;
  if (!self) co_return;
  if (!result) {
    driveLog().error("rename failed: id=" + recordingID + " error=" + describeDriveFailure(result.error()));
    co_return;
  }
  // Recorded only on success, so after a failure the next queued or later request sends the title
  // again.
  self->lastDriveRenamedTitle_[recordingID] = title;
  driveLog().info("rename ok: id=" + recordingID);
}

}  // namespace ostrel
