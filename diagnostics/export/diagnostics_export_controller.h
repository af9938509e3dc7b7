#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/core/diagnostics_bundle_builder.h"
#include "diagnostics/core/diagnostics_snapshot.h"
#include "diagnostics/export/diagnostics_snapshot_capture.h"
#include "platform/log/logger.h"

namespace platform::log {
class LogStore;
}
namespace platform::system {
class Workspace;
}
namespace platform::ui {
class SavePanel;
}

namespace ostrel {

// One diagnostics export for the user: the snapshot, the save panel, the archive built and
// zipped in the background, the archive shown in the file viewer and a one-line result.
// Nothing is uploaded. Main thread.
class DiagnosticsExportController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
  Q_PROPERTY(QString lastMessage READ lastMessageText NOTIFY lastMessageChanged)

 public:
  static constexpr const char* kSucceededPrefix = "書き出しました: ";
  static constexpr const char* kFailedPrefix = "書き出しに失敗しました: ";
  static constexpr const char* kTemporaryPrefix = "ostrel-diagnostics-";

  struct Dependencies {
    platform::Clock* clock = nullptr;
    std::shared_ptr<platform::ui::SavePanel> savePanel;
    std::shared_ptr<platform::system::Workspace> workspace;
    // Where log.txt comes from, and the program's own recent lines for when it has none.
    std::shared_ptr<platform::log::LogStore> logStore;
    std::shared_ptr<platform::log::LogStore> recentLog;
    DiagnosticsSnapshotSources snapshotSources;
    // Empty: the base folder's recordings, the base folder and the user's temporary folder.
    std::filesystem::path recordingsRoot;
    std::filesystem::path appSupportRoot;
    std::filesystem::path temporaryDirectory;
  };

  using SnapshotCapture = std::function<QCoro::Task<DiagnosticsSnapshot>()>;
  using RecordingIDs = std::function<std::vector<std::string>()>;

  explicit DiagnosticsExportController(Dependencies dependencies, QObject* parent = nullptr);

  // The export of the settings card and of the repair notice: the 10 newest recordings of
  // the library. Returns at once; does nothing while the background stage runs.
  void exportDiagnostics(bool includeTranscripts, const RecordingIndex& index, const BackendSession& session,
                         ActivityLogReader readActivityLog);
  // The same flow over any snapshot and identifier source (newest first).
  void exportDiagnostics(bool includeTranscripts, SnapshotCapture capture, RecordingIDs recordingIDs);

  // The background stage: the temporary folder, the build named after the destination and
  // the zip to it; the temporary folder is removed after every build.
  static platform::Result<void, DiagnosticsBundleError> writeArchive(const DiagnosticsBundleBuilder& builder,
                                                                     DiagnosticsSnapshot snapshot,
                                                                     const std::vector<std::string>& recordingIDs,
                                                                     const std::filesystem::path& destination,
                                                                     const std::filesystem::path& temporaryFolder,
                                                                     platform::Date now);

  bool isExporting() const { return isExporting_; }
  const std::optional<std::string>& lastMessage() const { return lastMessage_; }
  QString lastMessageText() const { return lastMessage_ ? QString::fromStdString(*lastMessage_) : QString(); }

 Q_SIGNALS:
  void isExportingChanged();
  void lastMessageChanged();

 private:
  QCoro::Task<void> run(bool includeTranscripts, SnapshotCapture capture, RecordingIDs recordingIDs);
  void setExporting(bool value);
  void setLastMessage(std::optional<std::string> value);

  Dependencies dependencies_;
  bool isExporting_ = false;
  std::optional<std::string> lastMessage_;
  platform::log::Logger log_{"DiagnosticsExport"};
};

}  // namespace ostrel
