/*
 * Carries a diagnostics export from the request to the finished archive. Both exportDiagnostics()
 * overloads end in run(), which takes the snapshot, collects the recording ids, asks for a
 * destination and then hands writeArchive() to a background thread. That stage works on values
 * captured for it and reads no member of the controller. Back from it, run() publishes the message
 * and lowers isExporting_, which it raised once a destination was chosen.
 */
#include "diagnostics/export/diagnostics_export_controller.h"

#include <QPointer>

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "library/model/storage_locations.h"
#include "library/recording_index.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/crypto/random.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/observable.h"
#include "platform/qt/task_handle.h"
#include "platform/system/workspace.h"
#include "platform/ui/save_panel.h"

namespace ostrel {

namespace fs = std::filesystem;

DiagnosticsExportController::DiagnosticsExportController(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {}

void DiagnosticsExportController::setExporting(bool value) {
  platform::assignIfChanged(this, isExporting_, value, &DiagnosticsExportController::isExportingChanged);
}

void DiagnosticsExportController::setLastMessage(std::optional<std::string> value) {
  platform::assignIfChanged(this, lastMessage_, std::move(value), &DiagnosticsExportController::lastMessageChanged);
}

void DiagnosticsExportController::exportDiagnostics(bool includeTranscripts, const RecordingIndex& index,
                                                    const BackendSession& session,
                                                    ActivityLogReader readActivityLog) {
  const DiagnosticsSnapshotSources sources = dependencies_.snapshotSources;
  // The closures own their copies of the reader and the sources but only refer to index and
  // session, so both must live until the snapshot is taken and the ids are collected.
  exportDiagnostics(
      includeTranscripts,
      [&index, &session, readActivityLog = std::move(readActivityLog), sources] {
        return captureDiagnosticsSnapshot(index, session, readActivityLog, sources);
      },
      [&index] {
        std::vector<std::string> ids;
        for (const auto& recording : index.recordings()) {
          // A null entry gives no id: three entries with one null yield two ids, in the order of
          // the index.
          if (recording) ids.push_back(recording->id());
        }
        return ids;
      });
}

void DiagnosticsExportController::exportDiagnostics(bool includeTranscripts, SnapshotCapture capture,
                                                    RecordingIDs recordingIDs) {
  if (isExporting_) return;
  platform::spawn(this, [this, includeTranscripts, capture = std::move(capture),
                         recordingIDs = std::move(recordingIDs)](platform::CancellationToken) -> QCoro::Task<void> {
    auto running = run(includeTranscripts, capture, recordingIDs);
    co_await running;
  });
}

// The callables are taken by value, so this coroutine's frame keeps them across its waits. After
// each wait self is tested before a member is used, because the controller may have been destroyed
// meanwhile.
QCoro::Task<void> DiagnosticsExportController::run(bool includeTranscripts, SnapshotCapture capture,
                                                   RecordingIDs recordingIDs) {
  QPointer<DiagnosticsExportController> self(this);
  auto capturing = capture();
  DiagnosticsSnapshot snapshot = co_await capturing;
  if (!self) co_return;
  // Collected after the snapshot and before the panel opens, so recordings added while the user
  // chooses a destination are not in the list. An empty function gives no ids.
  std::vector<std::string> ids = recordingIDs ? recordingIDs() : std::vector<std::string>{};

  platform::ui::SavePanelOptions options;
  options.suggestedFileName = DiagnosticsBundleBuilder::archiveFileName(dependencies_.clock->date());
  options.contentTypeName = "ZIP アーカイブ";
  options.allowedExtensions = {"zip"};
  options.extensionHidden = false;
  options.canCreateDirectories = true;
  // The local shared pointer keeps the panel alive while it is open, even if the controller and
  // its dependencies go.
  auto panel = dependencies_.savePanel;
  auto choosing = panel->present(options);
  const std::optional<fs::path> destination = co_await choosing;
  // A dismissed panel ends the export silently: isExporting_ was not raised yet, and lastMessage_
  // keeps its earlier text.
  if (!self || !destination) co_return;

  setExporting(true);
  const std::string fileName = destination->filename().string();

  DiagnosticsBundleBuilder builder;
  builder.recordingsRoot = dependencies_.recordingsRoot.empty() ? recordingsDirectory() : dependencies_.recordingsRoot;
  builder.appSupportRoot = dependencies_.appSupportRoot.empty() ? appBaseDirectory() : dependencies_.appSupportRoot;
  builder.includeTranscripts = includeTranscripts;
  builder.logStore = dependencies_.logStore;
  builder.recentLog = dependencies_.recentLog;
  fs::path temporaryRoot = dependencies_.temporaryDirectory;
  if (temporaryRoot.empty()) {
    // The overload with an error code reports a missing temporary directory without throwing,
    // which here would leave the coroutine with isExporting_ still raised.
    std::error_code error;
    temporaryRoot = fs::temp_directory_path(error);
  }
  // A fresh random name for each export keeps mkdir() in writeArchive() from meeting a folder left
  // by an earlier one.
  const fs::path temporaryFolder = temporaryRoot / (std::string(kTemporaryPrefix) + platform::crypto::randomUUIDString());
  // Read again because the panel may have been open for long; the suggested file name carries the
  // time before it opened.
  const platform::Date now = dependencies_.clock->date();
  // The closure holds its own builder, path and time, so the background thread does not depend on
  // this frame's locals. It is mutable so that the snapshot can be moved on.
  auto working = platform::runOn(platform::ThreadPool::background(),
                                 [builder, snapshot = std::move(snapshot), ids = std::move(ids), path = *destination,
                                  temporaryFolder, now]() mutable {
                                   return writeArchive(builder, std::move(snapshot), ids, path, temporaryFolder, now);
                                 });
  auto result = co_await working;
  // If the controller went during the work, a finished archive stays at the destination, but no
  // message is set and no file viewer opens.
  if (!self) co_return;
  if (result) {
    setLastMessage(std::string(kSucceededPrefix) + fileName);
    if (dependencies_.workspace) dependencies_.workspace->activateFileViewerSelecting({*destination});
  } else {
    log_.error("diagnostics export failed: " + result.error().description);
    setLastMessage(std::string(kFailedPrefix) + result.error().description);
  }
  // Lowered after either outcome and after the message is set, so a listener to isExportingChanged
  // already finds the result.
  setExporting(false);
}

platform::Result<void, DiagnosticsBundleError> DiagnosticsExportController::writeArchive(
    const DiagnosticsBundleBuilder& builder, DiagnosticsSnapshot snapshot, const std::vector<std::string>& recordingIDs,
    const fs::path& destination, const fs::path& temporaryFolder, platform::Date now) {
  // The folder holds the user's metadata and log in the shared temporary folder: it is the
  // user's alone, made new (never one that is there already), and gone whatever happens.
  if (::mkdir(temporaryFolder.c_str(), 0700) != 0) {
    // mkdir() also fails when the name is taken. Returning before the removal guard exists leaves
    // that entry untouched.
    return platform::fail(DiagnosticsBundleError{std::error_code(errno, std::generic_category()).message()});
  }
  // Built only after mkdir() succeeded, so it deletes just the folder this call made. The error
  // code keeps a failed removal from throwing out of the destructor.
  struct Removal {
    const fs::path& folder;
    ~Removal() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removal{temporaryFolder};
  // Only the last extension is dropped: report.zip gives report, and a.b.zip gives a.b.
  const std::string folderName = destination.stem().string();
  // The stage reads what other code and the user's files give it: whatever it throws ends the
  // export with its message instead of leaving it running.
  try {
    auto built = builder.build(std::move(snapshot), recordingIDs, temporaryFolder, folderName, now);
    if (!built) return platform::fail(built.error());
    // The result is computed before the guard's destructor runs, so the zip has finished reading
    // the folder when it is removed.
    return DiagnosticsBundleBuilder::zip(*built, destination);
  } catch (const std::exception& error) {
    return platform::fail(DiagnosticsBundleError{error.what()});
  }
}

}  // namespace ostrel
