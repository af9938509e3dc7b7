#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/summary_model.h"
#include "library/model/calendar_event.h"
#include "library/model/continuation_candidate.h"
#include "library/model/pending_start_request.h"
#include "library/model/recorder_phase.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/stop_reason.h"
#include "library/model/system_audio_start_mode.h"
#include "library/stop_notification.h"
#include "meetings/meet_codes.h"
#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/recorder_hooks.h"
#include "session/recorder/recorder_observed_state.h"
#include "session/recorder/recording_run_facilities.h"
#include "session/recorder/start_origin.h"
#include "session/shared/finalize_hand_off.h"
#include "session/shared/recording_in_progress.h"
#include "session/shared/session_notices.h"

namespace platform {
class DefaultsStore;
class ThreadBudget;
}

namespace ostrel {

class BackendSession;
class DriveStoreService;
class JournalCommits;
class LaunchRepair;
class LiveTranscript;
class MicSleepWakeSource;
class MicSupervision;
class MuteControl;
class RecordEdits;
class RecorderContinuation;
class RecorderDocumentRuns;
class RecorderMeters;
class RecorderNotices;
class RecorderPublishingMarks;
class RecorderSummaryTexts;
class RecorderTelemetry;
class RecordingHolds;
class RecordingEdits;
class RecordingIndex;
class RecordingLinkage;
class RecordingRoad;
class RecordingRun;
class SpeakerChannel;
class StoredRecordingWork;
class TelemetrySpoolStore;
class WorkAdmission;

// What the recorder needs of its surroundings beyond the collaborators of its constructor.
struct RecorderEnvironment {
  platform::Clock* clock = nullptr;
  // The standard user defaults; none reads every setting as absent.
  platform::DefaultsStore* defaults = nullptr;
  // The application's base folder; empty means appBaseDirectory().
  std::filesystem::path baseDirectory;
  // Where the recorder's telemetry is spooled; none sends none.
  std::shared_ptr<TelemetrySpoolStore> telemetrySpool;
  // Whether system audio may be captured; none reads as not granted.
  std::function<bool()> screenRecordingGranted;
  // System sleep and wake as the screen-capture observers see them; none observes nothing.
  std::shared_ptr<MicSleepWakeSource> sleepWake;
  // Whether a browser is capturing the microphone; none reads as no browser.
  std::function<bool()> browserMicActive;
  // What the recording run reads of the system.
  RecordingRunFacilities run;
  // The cores that long jobs over stored recordings take their threads from; none: no budget.
  std::shared_ptr<platform::ThreadBudget> heavyJobBudget;
};

// The recorder: one main-thread object for the life of the process that runs at most one
// recording at a time, over the parts that own its state.
//
// Observed properties have a getter, a setter that notifies only on a real change and a
// `<name>Changed` signal; the pending-start holder, which has no equality, notifies on every
// write; every assignment of `phase` rewrites the crash breadcrumb. Its public fields are the
// hooks the composition root (or a test) sets to stand in for the system and its
// surroundings. Publishing and the finishing steps see it only through its parts and the
// small interfaces it implements (notices, the recording in progress), and so does its road
// (its observed state).
class RecorderViewModel : public QObject,
                          public SessionNotices,
                          public RecordingInProgress,
                          public RecorderObservedState {
  Q_OBJECT

 public:
  using EventsProvider = std::function<std::vector<CalendarEvent>()>;

  // What the recorder, its road and its work on stored recordings read and edit of the
  // library, where that work is admitted and committed, and the launch repair a start waits
  // for; all outlive the recorder.
  struct Library {
    RecordingIndex& index;
    RecordEdits& edits;
    WorkAdmission& work;
    JournalCommits& journals;
    const LaunchRepair& repair;
  };

  // The recorder's work holds its recordings in `holds`, which the library shares.
  RecorderViewModel(Library library, RecordingHolds& holds, BackendSession& backendSession,
                    DriveStoreService& driveStore, EventsProvider meetEventsProvider, RecorderEnvironment environment,
                    QObject* parent = nullptr);
  ~RecorderViewModel() override;

  // ---- Observed: phase (every assignment rewrites the breadcrumb).
  RecorderPhase phase() const override { return phase_; }
  void setPhase(RecorderPhase value) override;

  // ---- Observed properties.
  double elapsed() const { return elapsed_; }
  void setElapsed(double value) override;
  const std::optional<std::string>& lastError() const override { return lastError_; }
  void setLastError(std::optional<std::string> value) override;
  bool isStarting() const override { return isStarting_; }
  void setIsStarting(bool value) override;
  const std::optional<std::string>& currentID() const override { return currentID_; }
  void setCurrentID(std::optional<std::string> value) override;
  const std::optional<std::string>& currentTitle() const override { return currentTitle_; }
  void setCurrentTitle(std::optional<std::string> value) override;
  const PendingStartRequestStore& pendingStartRequestStore() const { return pendingStartRequestStore_; }
  void setPendingStartRequestStore(PendingStartRequestStore value);
  void editPendingStartRequestStore(const std::function<void(PendingStartRequestStore&)>& fn) override;
  // The style chips while recording.
  void setCurrentSummaryStyle(SummaryStyle value) override;
  const std::optional<std::string>& lastFinishedRecordingID() const { return lastFinishedRecordingID_; }
  void setLastFinishedRecordingID(std::optional<std::string> value) override;
  std::int64_t lastFinishedRecordingGeneration() const { return lastFinishedRecordingGeneration_; }
  // How the last stop of the recording ended, as the stop decided it; nothing for a recording
  // that was not the last one stopped.
  std::optional<StopSaveOutcome> stopOutcome(const std::string& recordingID) const;
  // The continuation notice as the work beside the recorder posts it.
  void setContinuationNotice(std::optional<std::string> value) override;
  const std::optional<int>& meetLeaveCountdown() const { return meetLeaveCountdown_; }
  void setMeetLeaveCountdown(std::optional<int> value) override;

  // ---- The parts that own the recorder's state, each described in its own header.
  RecordingRun& run() { return *run_; }
  const RecordingRun& run() const { return *run_; }
  RecorderNotices& notices() { return *notices_; }
  const RecorderNotices& notices() const { return *notices_; }
  RecordingHolds& busy() { return busy_; }
  const RecordingHolds& busy() const { return busy_; }
  StoredRecordingWork& storedWork() { return *storedWork_; }
  const StoredRecordingWork& storedWork() const { return *storedWork_; }
  RecorderTelemetry& telemetry() { return *telemetry_; }
  const RecorderTelemetry& telemetry() const { return *telemetry_; }
  RecorderDocumentRuns& documentRuns() { return *documentRuns_; }
  const RecorderDocumentRuns& documentRuns() const { return *documentRuns_; }
  RecorderSummaryTexts& summaryTexts() { return *summaryTexts_; }
  const RecorderSummaryTexts& summaryTexts() const { return *summaryTexts_; }
  RecorderPublishingMarks& marks() { return *marks_; }
  const RecorderPublishingMarks& marks() const { return *marks_; }
  RecorderContinuation& continuation() { return *continuation_; }
  const RecorderContinuation& continuation() const { return *continuation_; }
  RecordingLinkage& linkage() { return *linkage_; }
  const RecordingLinkage& linkage() const { return *linkage_; }
  RecordingEdits& edits() { return *edits_; }
  const RecordingEdits& edits() const { return *edits_; }
  MuteControl& mute() { return *mute_; }
  const MuteControl& mute() const { return *mute_; }
  SpeakerChannel& speaker() { return *speaker_; }
  const SpeakerChannel& speaker() const { return *speaker_; }
  MicSupervision& micSupervision() { return *micSupervision_; }
  const MicSupervision& micSupervision() const { return *micSupervision_; }
  // The road of the running recording: start, tick loop, capture reports and stop.
  RecordingRoad& road() { return *road_; }
  const RecordingRoad& road() const { return *road_; }

  // ---- The recording road, forwarded to its owner.
  QCoro::Task<void> start(std::optional<CalendarEvent> event, SystemAudioStartMode systemAudioStart,
                          StartOrigin origin, bool resumingPendingRequest, bool linkCurrentEvent);
  QCoro::Task<void> stop(StopReason reason, std::optional<MeetLeaveSource> leaveSource);
  // A user start parked for the screen-recording permission: actionable while the recorder is
  // idle and not starting; dropped, or resumed as a user start that no longer parks.
  bool hasActionablePendingStartRequest() const;
  void clearPendingStartRequest();
  QCoro::Task<void> resumePendingStartRequest();

  // ---- Accessors and small operations.
  // "Core Audio Tap" or "ScreenCaptureKit" while system audio is recorded; none otherwise.
  std::optional<std::string> systemAudioBackendLabel() const;
  // Sets the last finished recording and always advances its generation.
  void markLastFinishedRecording(const std::string& recordingID) override;
  bool editRecord(const std::string& recordingID, const RecordingMetaTransform& edit) override;

  // "com.ostrel.summaryStyle", general when unset or unknown.
  SummaryStyle defaultSummaryStyle() const override;

  // ---- Continuation at the start (recorder_linkage.cpp): leave stops suppressed after an automatic stop of the same
  // meeting, the presence evidence and the automatic join.
  void suppressMeetLeaveAfterAutoStop(const ContinuationCandidate& candidate, platform::Date startedAt) override;
  bool evaluateContinuationCandidate(const ContinuationCandidate& candidate) override;
  void autoJoinContinuation(const std::string& recordingID, const ContinuationCandidate& candidate) override;

  // ---- Hooks.
  // The finishing pipeline; without one the services are finished and their text dropped.
  FinalizeHandler finalizeHandler;

  // ---- Accepted suggestions, notification actions and the continuation choice (recorder_suggestions.cpp).
  QCoro::Task<void> acceptSplitSuggestion();
  QCoro::Task<void> startFromRecordSuggestion(std::string eventKey);
  void recordSeparatelyFromNotification();
  void withdrawProvisionalContinuationNotification();
  void chooseContinuation(bool join, bool byUser);

  // ---- Linkage of the running recording (recorder_linkage.cpp).
  // Every caption's Meet code while recording; continuation evidence for the candidate's code.
  void noteCaptionMeetCode(const std::string& code);
  // The code the caption server saw five times: the recording follows the live meeting.
  void applyLiveMeetCode(const std::string& code);
  void handleMeetCodeSwitch(const std::string& code);
  // The user links the running recording to another event, or to none.
  void relinkCurrentRecording(const std::optional<CalendarEvent>& event);
  void autoJoinAfterRelink(const std::optional<std::string>& meetCode);
  // The microphone session's position, else the activity snapshot's.
  double currentAudioPosition() const;
  // The Meet events of the calendar now; none without a provider.
  std::vector<CalendarEvent> meetEvents() const;

  // ---- Relinking a stored recording to a calendar event (recorder_relink.cpp).
  // Rewrites its title by who set it, its Meet code, attendees, event and terms; the recording
  // in progress goes to the live relink. False when refused: while trimming, merging, planned
  // to be merged, finalizing, or without its row or a readable meta.json.
  bool relinkRecordingEvent(const std::string& recordingID, const std::optional<CalendarEvent>& event);

  // ---- Edits of the recording in progress and notice actions (recorder_current_edits.cpp).
  void renameCurrentRecording(const std::string& title);
  std::optional<std::string> liveTranscriptText() const;
  // Today's attended timed events nearest the recording's start, at most 8.
  std::vector<CalendarEvent> linkableEventsForCurrentRecording() const;

  // System sleep and wake as the screen-capture observers see them; none observes nothing.
  std::shared_ptr<MicSleepWakeSource> workspaceSleepWake;
  // The user keeps recording after leaving the meeting: the meet-leave countdown and the
  // meeting-end countdown stop, and later leave reports of this recording are ignored.
  void keepRecordingAfterLeave();

  // ---- Collaborators.
  BackendSession& backendSession() const { return backendSession_; }
  DriveStoreService& driveStore() const { return driveStore_; }
  EventsProvider meetEventsProvider;
  std::function<bool()> screenRecordingGranted;
  // What the recorder reaches of its surroundings, filled once they stand.
  RecorderHooks hooks;

  RecorderMeters& meters() const { return *meters_; }
  LiveTranscript& live() const { return *live_; }
  platform::Clock& clock() const { return *environment_.clock; }
  platform::DefaultsStore* defaults() const { return environment_.defaults; }
  const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

 Q_SIGNALS:
  void phaseChanged();
  void elapsedChanged();
  void lastErrorChanged();
  void isStartingChanged();
  void currentIDChanged();
  void currentTitleChanged();
  void pendingStartRequestStoreChanged();
  void lastFinishedRecordingIDChanged();
  void lastFinishedRecordingGenerationChanged();
  void meetLeaveCountdownChanged();

 private:
  // The parts are built in this order and destroyed in the reverse one; each is held behind a
  // pointer so that only the sources that use a part read its header.
  Library library_;
  BackendSession& backendSession_;
  DriveStoreService& driveStore_;
  RecorderEnvironment environment_;
  std::filesystem::path baseDirectory_;
  RecorderMeters* meters_ = nullptr;
  LiveTranscript* live_ = nullptr;
  std::unique_ptr<RecordingRun> run_;
  RecorderPhase phase_ = RecorderPhase::idle;
  double elapsed_ = 0;
  std::optional<std::string> lastError_{};
  bool isStarting_ = false;
  std::optional<std::string> currentID_{};
  std::optional<std::string> currentTitle_{};
  PendingStartRequestStore pendingStartRequestStore_{};
  std::optional<std::string> lastFinishedRecordingID_{};
  std::int64_t lastFinishedRecordingGeneration_ = 0;
  std::optional<int> meetLeaveCountdown_{};
  RecordingHolds& busy_;
  std::unique_ptr<StoredRecordingWork> storedWork_;
  std::unique_ptr<RecorderTelemetry> telemetry_;
  std::unique_ptr<RecorderDocumentRuns> documentRuns_;
  std::unique_ptr<RecorderSummaryTexts> summaryTexts_;
  std::unique_ptr<RecorderPublishingMarks> marks_;
  std::unique_ptr<RecorderContinuation> continuation_;
  std::unique_ptr<RecorderNotices> notices_;
  std::unique_ptr<RecordingLinkage> linkage_;
  std::unique_ptr<RecordingEdits> edits_;
  std::unique_ptr<MuteControl> mute_;
  std::unique_ptr<SpeakerChannel> speaker_;
  std::unique_ptr<MicSupervision> micSupervision_;
  std::unique_ptr<RecordingRoad> road_;
};

}  // namespace ostrel
