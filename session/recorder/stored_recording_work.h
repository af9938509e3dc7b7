#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/tools/audio_exporter.h"
#include "capture/tools/audio_transcoder.h"
#include "capture/tools/audio_trimmer.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/core/date.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/transcode_policy.h"

namespace platform::system {
struct Workspace;
}

namespace ostrel {

class BackendSession;
class DriveStoreService;
class JournalCommits;
class RecordEdits;
class Recording;
class RecordingHolds;
class RecordingIndex;
class WorkAdmission;

// The recorder's work on stored recordings: the export of a track, the trim of both tracks,
// the rename of a recording and of its meeting document, and the background transcode of
// settled recordings to AAC. Main thread; its tasks end with it.
class StoredRecordingWork : public QObject {
  Q_OBJECT

 public:
  // What the work reads of the recording in progress, and where its refusals and failures go.
  struct Recorder {
    // Whether no recording is running or being finalized.
    std::function<bool()> idle;
    // The recording being recorded, if any.
    std::function<std::optional<std::string>()> currentID;
    // Shows a message to the user (the recorder's last error).
    std::function<void(std::string message)> showError;
  };

  // What the work reads and edits of the library, where its exports and transcodes are
  // admitted, and where its trims and transcodes are committed. They end together with the
  // library, so a task that outlives the work asks the index, a QObject, whether they are there.
  struct Library {
    RecordingIndex& index;
    RecordEdits& edits;
    WorkAdmission& work;
    JournalCommits& journals;
  };

  // A transcode's staging holds one thread of `budget` (none: no budget).
  StoredRecordingWork(Library library, BackendSession& backendSession, DriveStoreService& driveStore,
                      RecordingHolds& busy, platform::Clock& clock, Recorder recorder,
                      std::shared_ptr<platform::ThreadBudget> budget, QObject* parent = nullptr);

  // ---- Export and trim (stored_recording_export_trim.cpp).
  // Writes one track, or both mixed, to the chosen file off the main thread and shows it in the
  // file viewer; refusals and failures go to the recorder's error. The task is given back for waiting.
  std::optional<platform::TaskHandle> exportAudio(const std::string& recordingID, AudioExporter::Track track,
                                                  const std::filesystem::path& destination);
  // Keeps [start, end] of both tracks: staged off the main thread, committed by the trim
  // journal, swapped in by the library. Refused without a message while other work holds the
  // recording, while it is merged, without its row, or for less than 0.5 s.
  std::optional<platform::TaskHandle> trimRecording(const std::string& recordingID, double start, double end);

  // ---- Rename and the document rename (stored_recording_rename.cpp).
  // The library's rename, then the document's when there is a live document and a session.
  void renameRecording(const std::string& recordingID, const std::string& title);
  // Queues one document rename behind the recording's earlier ones and returns at once.
  void renameOnDrive(const std::string& recordingID);
  // Sends meta.json's title unless the document is known to carry it; failures are logged.
  QCoro::Task<void> performDriveRename(std::string recordingID);
  // Whether a document rename is queued or running.
  bool renamingOnDrive() const;
  // The title each document is known to carry; set by a rename here and by a document store.
  void noteDocumentTitle(const std::string& recordingID, std::string title);
  std::optional<std::string> documentTitle(const std::string& recordingID) const;

  // ---- The transcode queue (stored_recording_transcode.cpp): old recordings become AAC in the
  // background, one at a time.
  // The first wake-up 120 s after the start, then one every hour; once.
  void startTranscodeTimers();
  // Enqueues the eligible recording whose newest file is oldest, ties in the library's order;
  // nothing unless the recorder is idle.
  void kickTranscodeQueue();
  std::pair<std::string, TranscodePolicy::Candidate> transcodeCandidate(const Recording& row) const;
  // In use by any action, by the library's merge, export or transcode, or being recorded.
  bool isRecordingBusy(const std::string& recordingID) const;
  static std::optional<std::string> pickTranscodeCandidate(
      const std::vector<std::pair<std::string, platform::Date>>& candidates);
  // Marks the recording as transcoding and queues its transcode behind the earlier one.
  std::optional<platform::TaskHandle> enqueueTranscode(const std::string& recordingID);
  // Stages off the main thread, commits through the transcode journal; never fails.
  QCoro::Task<void> transcodeRecording(std::string recordingID);
  // Failed in this run of the program; tried again only after a relaunch.
  const std::set<std::string>& transcodeFailedIDs() const { return transcodeFailedIDs_; }

  // ---- The system's hooks, set by the composition root and replaced by tests and benchmarks:
  // the audio file tools (run off the main thread), the file viewer that shows an export, and
  // the peaks rebuild that other work provides.
  std::function<platform::Result<AudioExporter::ExportResult, AudioToolError>(
      const std::string& recordingID, AudioExporter::Track track, const std::filesystem::path& destination)>
      exportTrack;
  std::function<platform::Result<AudioTrimmer::StagedTrim, AudioToolError>(
      const std::string& recordingID, bool speakerPresent, double start, double end, double speakerOffset)>
      stageTrim;
  std::function<platform::Result<AudioTranscoder::StagedTranscode, AudioToolError>(const std::string& recordingID,
                                                                                   bool includeSpeaker)>
      stageTranscode;
  std::shared_ptr<platform::system::Workspace> workspace;
  std::function<void(const std::string& recordingID)> peaksRegenerator;

 private:
  Library library_;
  BackendSession& backendSession_;
  DriveStoreService& driveStore_;
  RecordingHolds& busy_;
  platform::Clock& clock_;
  Recorder recorder_;
  std::shared_ptr<platform::ThreadBudget> budget_;
  std::map<std::string, platform::TaskHandle> driveRenameTasks_;
  std::map<std::string, std::uint64_t> driveRenameGeneration_;
  std::uint64_t driveRenameCounter_ = 0;
  std::map<std::string, std::string> lastDriveRenamedTitle_;
  std::optional<platform::TaskHandle> transcodeTimer_;
  std::optional<platform::TaskHandle> transcodeQueue_;
  std::set<std::string> transcodeFailedIDs_;
};

}  // namespace ostrel
