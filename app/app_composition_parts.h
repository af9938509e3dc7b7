#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_composition.h"
#include "platform/fs/held_folder.h"

// The composition root's objects in the parts its builders make, so that each builder's source
// reads the headers of what it builds and no other: a part is declared over incomplete types and
// destroyed in the source that builds it. Read by the root's own sources only.

namespace ostrel {

// The web access, the library, the session, the telemetry, the work log and the models: what
// the recorder and everything after it are built over (app_composition_services.cpp).
struct AppComposition::Services {
  Services();
  ~Services();

  std::unique_ptr<platform::web::UrlSession> urlSession;
  std::unique_ptr<platform::web::WebAuthSession> webAuth;
  std::unique_ptr<IndexModelContainer> container;
  // What work holds which recording, shared by the library and the recorder.
  std::unique_ptr<RecordingHolds> holds;
  std::unique_ptr<LibraryStore> store;
  std::unique_ptr<GlossaryStore> glossaryStore;
  std::unique_ptr<CustomerStore> customerStore;
  std::unique_ptr<BackendSession> backendSession;
  std::shared_ptr<TelemetrySpoolStore> telemetrySpool;
  std::unique_ptr<UploadGate> uploadGate;
  std::unique_ptr<BackendTelemetryClient> telemetryClient;
  std::unique_ptr<TelemetryController> telemetryController;
  std::unique_ptr<CrashDiagnosticsReporter> crashDiagnosticsReporter;
  std::unique_ptr<BackendWorklogClient> worklogClient;
  std::unique_ptr<WorklogStore> worklog;
  // Every model set's install, the speaker labels' models and the speech analyzer's jobs over
  // them; the screens see the jobs through their face.
  std::unique_ptr<ModelFileFetcher> modelFiles;
  std::unique_ptr<ModelSetInstalls> modelSets;
  std::unique_ptr<SpeechModels> speechModels;
  SpeechJobs* speechJobs = nullptr;
  // Which sets serve the speech analyzer's jobs.
  std::shared_ptr<platform::speech::AssetInventory> speechAssets;
  // What the recording run and file transcription ask for the speech models with.
  std::shared_ptr<ModelProvisioner> modelProvisioner;
  // The cores of every prediction: live decodes, file transcription and speaker labels.
  std::shared_ptr<platform::speech::DecodeScheduler> decodeScheduler;
  // This run's folder in the system's temporary one for the echo-cancelled microphone copies
  // (made while recording, or at the stored pass), held while the program runs; the temporary
  // folder itself where none could be made.
  std::optional<platform::fs::HeldFolder> copiesFolder;
  std::filesystem::path copiesDirectory;
  // The microphone copies cleaned of the system audio while recording, from the recorder's
  // stop to the stored pass.
  std::shared_ptr<EchoCancelledCopies> echoCancelledCopies;
};

// The recorder with its shell control and bridges, and the work beside it that goes with it:
// the counterparty backfill, the live-recording reports and the updater
// (app_composition_recorder.cpp).
struct AppComposition::RecorderSide {
  RecorderSide();
  // The backfill and the updater go before the recorder, the reports after it.
  ~RecorderSide();
  // The recorder goes, and what it alone used.
  void releaseRecorder();

  std::unique_ptr<BackendSummarizer> summarizer;
  std::unique_ptr<BackendDriveClient> driveClient;
  std::unique_ptr<RecorderViewModel> ownedRecorder;
  // The speech models of the recording run and of file transcription.
  std::shared_ptr<ModelProvisioner> modelProvisioner;
  std::unique_ptr<RecorderMeetingBridge> meetingBridge;
  std::unique_ptr<RecorderDiskSpaceBridge> diskSpaceBridge;
  std::shared_ptr<platform::update::Updater> updaterBackend;
  std::shared_ptr<platform::log::LogStore> journal;
  std::unique_ptr<UpdaterController> updaterController;
  std::unique_ptr<BackendCounterpartyExtractor> counterpartyExtractor;
  std::unique_ptr<CounterpartyBackfillController> counterpartyBackfill;
  std::unique_ptr<LiveRecordingSpool> liveRecordingSpool;
  std::unique_ptr<BackendLiveRecordingClient> liveRecordingClient;
  std::unique_ptr<LiveRecordingReporter> liveRecordingReporter;
};

// Publishing, summaries, speaker labels, continuation handling, the finishing pipeline and the
// transcription of stored recordings: the work on stopped recordings, over the recorder's parts
// (app_composition_finishing.cpp).
struct AppComposition::Finishing {
  Finishing();
  ~Finishing();
  // Everything but the steps goes, users first; the steps stay, without summaries.
  void release();

  std::unique_ptr<RecorderFinishingSteps> steps;
  std::unique_ptr<RecorderPublishing> publishing;
  std::unique_ptr<RecorderSummaries> summaries;
  std::unique_ptr<RecorderSpeakerLabels> speakerLabels;
  std::unique_ptr<RecorderContinuationHandling> continuationHandling;
  std::unique_ptr<FinishingPipeline> pipeline;
  std::unique_ptr<RecordingFileTranscription> fileTranscription;
  // Takes the pipeline off the stop's hand-over, so that a stop without it finishes its
  // services itself.
  std::function<void()> detachFromStop;
};

// The calendar, the screen lock, the meeting side, the caption endpoint, the activity log and the
// disk-space monitor (app_composition_meetings.cpp).
struct AppComposition::Meetings {
  Meetings();
  // The monitors and controllers that call into the recorder go first.
  ~Meetings();
  // The auto-stop monitor, which reads the recorder's parts, goes with the recorder.
  void releaseAutoStop();

  std::unique_ptr<BackendCalendarClient> calendarClient;
  std::unique_ptr<NextEventStore> nextEvents;
  std::unique_ptr<ScreenLockMonitor> screenLock;
  std::shared_ptr<MeetLeaveStopController> meetLeaveStop;
  std::shared_ptr<MeetingDetector> meetingDetector;
  std::unique_ptr<platform::system::IdleMonitor> idle;
  std::unique_ptr<AutoStopMonitor> autoStop;
  std::unique_ptr<CaptionReceiver> captionReceiver;
  std::shared_ptr<ActivityAPI> activityAPI;
  std::unique_ptr<ActivityLogController> activityLog;
  std::unique_ptr<DiskSpaceMonitor> diskSpaceMonitor;
};

// What the user sees: the library list's view of the recorder and its playback, the HUDs, the
// quit path, the hot key, the UI state and the windows made on first use
// (app_composition_windows.cpp).
struct AppComposition::Windows {
  Windows();
  // The windows first, then the controllers they call.
  ~Windows();
  // The windows and models over the recorder go with it.
  void releaseRecorderViews();

  std::unique_ptr<MixedPlaybackController> playback;
  std::unique_ptr<RecorderLibraryAdapter> libraryEnvironment;
  std::unique_ptr<RecordingHudShell> hudShell;
  std::unique_ptr<OnboardingState> onboarding;
  std::unique_ptr<FloatingPanel> balloonPanel;
  std::unique_ptr<MenuBarBalloonController> balloon;
  // The screens' models outlive the windows that bind to them.
  std::unique_ptr<WorklogModeViewModel> worklogScreen;
  std::unique_ptr<BackendTermExtractor> termExtractor;
  std::unique_ptr<RecorderTermsAdapter> termsRecorder;
  std::unique_ptr<TermsWindowViewModel> termsWindow;
  std::unique_ptr<LibraryListViewModel> libraryList;
  std::unique_ptr<RecorderDetailScreen> detailScreen;
  std::unique_ptr<MainWindowShell> mainWindow;
  std::unique_ptr<RecorderLiveAdapter> panelCardRecorder;
  std::unique_ptr<LiveScreenModels> panelCard;
  std::unique_ptr<SetupWindowShell> setupWindow;
  std::unique_ptr<SettingsScreens> settingsScreens;
  std::unique_ptr<QuitController> quit;
  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<GlobalHotkeyController> hotkey;
  std::unique_ptr<AppState> appState;
};

}  // namespace ostrel
