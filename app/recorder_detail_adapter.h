#pragma once

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

#include "app/change_watch.h"
#include "ui/detail/detail_environment.h"

namespace platform {
class Clock;
class DefaultsStore;
}  // namespace platform
namespace platform::log {
class LogStore;
}
namespace platform::notify {
class NotificationCenter;
}
namespace platform::system {
struct Workspace;
}
namespace platform::ui {
class SavePanel;
}
namespace platform::web {
class UrlSession;
}

namespace ostrel {

class ActivityLogController;
class AppState;
class BackendSession;
class BackendTermExtractor;
class CalendarService;
class CustomerStore;
class DetailViewModel;
class DiagnosticsExportController;
class GlossaryStore;
class MixedPlaybackController;
class RecordEdits;
class RecorderPublishing;
class RecorderSpeakerLabels;
class RecorderSummaries;
class RecordingDeletion;
class RecordingFileTranscription;
class RecordingHolds;
class RecordingIndex;
class SpeechJobs;
class StoredRecordingWork;

// The detail screen's view of the recorder (the work on stored recordings, the summary texts
// and the relink) and the parts beside it (publishing, summaries, speaker labels, the
// transcription of stored files), the backend session, its calendar and term extraction, the
// speaker models and the desktop. The recorder's parts are held weakly: once they have gone
// the recorder reads as idle and its operations do nothing.
class RecorderDetailAdapter : public DetailEnvironment {
  Q_OBJECT

 public:
  // What the screen reads and asks of the recorder beyond its parts.
  struct Recording {
    // The latest summary run of a recording: its failure message, and the text it streamed.
    std::function<std::optional<std::string>(const std::string& id)> summaryError;
    std::function<std::optional<std::string>(const std::string& id)> liveSummaryText;
    std::function<bool(const std::string& id, const std::optional<CalendarEvent>&)> relinkRecordingEvent;
    ChangeWatch watchSummaryTexts;
  };

  struct Dependencies {
    Recording recording;
    StoredRecordingWork& storedWork;
    RecorderPublishing& publishing;
    RecorderSummaries& summaries;
    RecorderSpeakerLabels& speakerLabels;
    RecordingFileTranscription& fileTranscription;
    BackendSession& session;
    CalendarService& calendar;
    BackendTermExtractor& terms;
    SpeechJobs& speechModels;
    // The diagnostics export of a broken recording, over the library, the session and the
    // activity log.
    DiagnosticsExportController& diagnostics;
    const RecordingIndex& index;
    const ActivityLogController& activityLog;
    // The desktop: the browser, the file viewer and the save panel.
    std::function<bool(const QUrl&)> openURL;
    std::shared_ptr<platform::system::Workspace> workspace;
    std::shared_ptr<platform::ui::SavePanel> savePanel;
  };

  explicit RecorderDetailAdapter(Dependencies deps, QObject* parent = nullptr);

  long long drivePublishVersion() const override;
  std::optional<std::string> summaryError(const std::string& id) const override;
  std::optional<std::string> liveSummaryText(const std::string& id) const override;

  void renameRecording(const std::string& id, const std::string& typed) override;
  void enqueueRetranscription(const std::string& id) override;
  void redoSpeakerLabels(const std::string& id) override;
  void applySpeakerEdit(const std::string& id, const SpeakerEdit& edit) override;
  void summarize(const std::string& id, std::optional<SummaryStyle> style) override;
  void cancelSummary(const std::string& id) override;
  void exportAudio(const std::string& id, AudioExporter::Track track, const std::filesystem::path& url) override;
  void trimRecording(const std::string& id, double start, double end) override;
  QCoro::Task<void> publishNow(std::string id) override;
  QCoro::Task<void> retryDriveStore(std::string id) override;
  std::optional<DiarizationAudioSource> chooseDiarizationSource(const std::string& id,
                                                                const Transcript& transcript) const override;

  SignIn signInState() const override;
  bool showsSignInNotice() const override;
  QCoro::Task<void> signInSession() override;
  QCoro::Task<void> signInRecorder() override;
  QCoro::Task<platform::Result<std::vector<std::string>, std::string>> extractTerms(std::string notes) override;
  bool diarizationModelReady() const override;
  bool diarizationModelObtainable() const override;
  std::string transcriptionUnavailableReason() const override;

  QCoro::Task<CalendarResult> calendarEvents(platform::Date from, platform::Date to) override;
  bool relinkRecordingEvent(const std::string& id, const std::optional<CalendarEvent>& event) override;

  void openURL(const std::string& url) override;
  void revealFolder(const std::filesystem::path& folder) override;
  void presentSavePanel(const std::string& suggestedName,
                        std::function<void(std::optional<std::filesystem::path>)> chosen) override;
  void copyToClipboard(const std::optional<std::string>& html, const std::string& plain) override;
  void exportDiagnostics() override;
  bool isExportingDiagnostics() const override;

 private:
  Recording recording_;
  QPointer<StoredRecordingWork> storedWork_;
  QPointer<RecorderPublishing> publishing_;
  QPointer<RecorderSummaries> summaries_;
  QPointer<RecorderSpeakerLabels> speakerLabels_;
  QPointer<RecordingFileTranscription> fileTranscription_;
  BackendSession& session_;
  CalendarService& calendar_;
  BackendTermExtractor& terms_;
  SpeechJobs& speechModels_;
  DiagnosticsExportController& diagnostics_;
  const RecordingIndex& index_;
  const ActivityLogController& activityLog_;
  std::function<bool(const QUrl&)> openURL_;
  std::shared_ptr<platform::system::Workspace> workspace_;
  std::shared_ptr<platform::ui::SavePanel> savePanel_;
};

// The main window's detail screen over the composition's objects and the recorder's: its
// adapter, the term extraction and diagnostics export it owns, and the view-model. Made with
// the main window once the recorder stands; it goes before the recorder.
class RecorderDetailScreen {
 public:
  struct Dependencies {
    // The recorder's parts the adapter reads.
    RecorderDetailAdapter::Recording recording;
    StoredRecordingWork& storedWork;
    RecorderPublishing& publishing;
    RecorderSummaries& summaries;
    RecorderSpeakerLabels& speakerLabels;
    RecordingFileTranscription& fileTranscription;
    // The backend: the session, its token for the term extraction, and the calendar.
    BackendSession& session;
    std::function<std::optional<std::string>()> sessionToken;
    platform::web::UrlSession& urlSession;
    CalendarService& calendar;
    SpeechJobs& speechModels;
    // The library's parts the screen reads and changes, and what work holds which recording.
    const RecordingIndex& index;
    RecordEdits& edits;
    RecordingDeletion& deletion;
    const RecordingHolds& holds;
    ActivityLogController& activityLog;
    AppState& appState;
    MixedPlaybackController& playback;
    GlossaryStore& glossary;
    CustomerStore& customers;
    platform::Clock& clock;
    platform::notify::NotificationCenter& notifications;
    platform::DefaultsStore& defaults;
    // Where the diagnostics archive reads the log, and the lines this run kept (none kept none).
    std::shared_ptr<platform::log::LogStore> journal;
    std::shared_ptr<platform::log::LogStore> recentLog;
    std::function<bool(const QUrl&)> openURL;
  };

  explicit RecorderDetailScreen(Dependencies deps);
  ~RecorderDetailScreen();

  DetailViewModel& viewModel() const { return *viewModel_; }
  RecorderDetailAdapter& environment() const { return *environment_; }

 private:
  std::unique_ptr<BackendTermExtractor> terms_;
  std::unique_ptr<DiagnosticsExportController> diagnostics_;
  std::unique_ptr<RecorderDetailAdapter> environment_;
  std::unique_ptr<DetailViewModel> viewModel_;
};

}  // namespace ostrel
