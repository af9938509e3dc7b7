/*
 * Builds the parts of the recorder, wires them together and keeps the state that they and the
 * screens observe. The parts do not know this class: they get callbacks that read the phase, the
 * current ID or a sibling part at the time of the call. Starting and stopping are forwarded to the
 * road, which writes its progress back through the setters here. Each setter pairs a member with
 * its signal, so state has to change through them for observers to follow.
 */
#include "session/recorder/recorder_view_model.h"

#include "capture/mic_capture_session.h"
#include "capture/mute_gate.h"
#include "capture/reference_aec.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "library/model/storage_locations.h"
#include "library/model/telemetry_event.h"
#include "library/recording_holds.h"
#include "platform/qt/observable.h"
#include "platform/settings/defaults_store.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_meters.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_road.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/recorder/stored_recording_work.h"
#include "transcription/live/live_transcript.h"
#include "transcription/live/transcription_service.h"
#include "transcription/speaker_signal_observer.h"

namespace ostrel {

// Members are initialised in the order the class declares them, not in the order of this list.
// That order matters: the fields copied from `environment` must come before it is moved into
// environment_, marks_ before continuation_, telemetry_ before documentRuns_, mute_ before
// speaker_, and road_ after all the parts it refers to. Callbacks may name a part built later, as
// mute_ does with speaker_, because they look it up only when called; no part may call such a
// callback from its constructor. The clock is dereferenced throughout and must not be null.
RecorderViewModel::RecorderViewModel(Library library, RecordingHolds& holds, BackendSession& backendSession,
                                     DriveStoreService& driveStore, EventsProvider meetEventsProvider,
                                     RecorderEnvironment environment, QObject* parent)
    : QObject(parent),
      workspaceSleepWake(environment.sleepWake),
      meetEventsProvider(std::move(meetEventsProvider)),
      screenRecordingGranted(environment.screenRecordingGranted),
      library_(library),
      backendSession_(backendSession),
      driveStore_(driveStore),
      environment_(std::move(environment)),
      meters_(new RecorderMeters(this)),
      live_(new LiveTranscript(this)),
      run_(std::make_unique<RecordingRun>(*environment_.clock, environment_.defaults, *live_, std::move(environment_.run),
           RecordingRun::Recording{
               .phase = [this] { return phase_; },
               .currentID = [this]() -> const std::optional<std::string>& { return currentID_; },
           })),
      busy_(holds),
      storedWork_(std::make_unique<StoredRecordingWork>(
                  StoredRecordingWork::Library{
                      .index = library_.index,
                      .edits = library_.edits,
                      .work = library_.work,
                      .journals = library_.journals,
                  },
                  backendSession, driveStore, busy_, *environment_.clock,
                  StoredRecordingWork::Recorder{
                      .idle = [this] { return phase_ == RecorderPhase::idle; },
                      .currentID = [this] { return currentID_; },
                      .showError = [this](std::string message) { setLastError(std::move(message)); },
                  },
                  environment_.heavyJobBudget)),
      telemetry_(std::make_unique<RecorderTelemetry>(*environment_.clock, environment_.telemetrySpool)),
      documentRuns_(std::make_unique<RecorderDocumentRuns>(*environment_.clock, environment_.defaults, backendSession, *telemetry_,
                    [this] { return hooks.liveRecordingReporter; })),
      summaryTexts_(std::make_unique<RecorderSummaryTexts>()),
      marks_(std::make_unique<RecorderPublishingMarks>()),
      continuation_(std::make_unique<RecorderContinuation>(*marks_)),
      notices_(std::make_unique<RecorderNotices>(backendSession,
               RecorderNotices::Recorder{
                   .isRecording = [this] { return phase_ == RecorderPhase::recording; },
                   .lastError = [this]() -> const std::optional<std::string>& { return lastError_; },
                   .clearLastError = [this] { setLastError(std::nullopt); },
                   .stop =
                       [this] {
                         // The button's callback is a plain function and cannot await, so the stop
                         // runs in a task and the click returns without waiting for the recording
                         // to be saved.
                         platform::spawn(this, [this](platform::CancellationToken) -> QCoro::Task<void> {
                           // The task is kept in a local variable, which lives in the coroutine's
                           // frame until the stop has finished.
                           auto stopped = stop(StopReason::manual, std::nullopt);
                           co_await stopped;
                         });
                       },
                   .keepRecordingAfterLeave = [this] { keepRecordingAfterLeave(); },
                   .chooseContinuation = [this](bool join) { chooseContinuation(join, true); },
               })),
      linkage_(std::make_unique<RecordingLinkage>(*environment_.clock, environment_.defaults,
               RecordingLinkage::Recording{
                   .phase = [this] { return phase_; },
                   .isStarting = [this] { return isStarting_; },
                   .currentID = [this]() -> const std::optional<std::string>& { return currentID_; },
                   .startDate = [this]() -> const std::optional<platform::Date>& { return run_->startDate(); },
                   .lastStopAt = [this]() -> const std::optional<platform::Date>& { return run_->lastStopAt(); },
                   .lastStopLinkedEvent = [this]() -> const std::optional<LinkedEventSnapshot>& {
                     // The reference in the declared return type matters here and in the similar
                     // callbacks: without it the lambda would return a copy, and the caller would
                     // be left with a reference to a destroyed temporary.
                     return run_->lastStopLinkedEvent();
                   },
                   .notifications = [this] { return hooks.notifications; },
                   .sendTelemetry = [this](TelemetryEvent event) { telemetry_->spool(std::move(event)); },
               })),
      edits_(std::make_unique<RecordingEdits>(*environment_.clock,
             RecordingEdits::Recording{
                 .currentID = [this]() -> const std::optional<std::string>& { return currentID_; },
                 .editRecord = [this](const std::string& id, const RecordingMetaTransform& edit) {
                   // Edits by this part, by the mute control and by editRecord() all go through
                   // the run, so the record has one way in.
                   return run_->editRecord(id, edit);
                 },
             })),
      mute_(std::make_unique<MuteControl>(*environment_.clock,
            MuteControl::Recording{
                .isRecording = [this] { return phase_ == RecorderPhase::recording; },
                .hasSpeaker = [this] { return speaker_->hasSpeaker(); },
                .currentID = [this]() -> const std::optional<std::string>& { return currentID_; },
                .currentMeetCode = [this]() -> const std::optional<std::string>& { return linkage_->currentMeetCode(); },
                .activeLinkedEvent = [this]() -> const std::optional<LinkedEventSnapshot>& {
                  return linkage_->activeLinkedEvent();
                },
                .editRecord = [this](const std::string& id, const RecordingMetaTransform& edit) {
                  return run_->editRecord(id, edit);
                },
            })),
      speaker_(std::make_unique<SpeakerChannel>(*environment_.clock, *mute_,
               SpeakerChannel::Recording{
                   .isCurrent = [this](const std::string& recordingID) {
                     // An empty current ID equals no string, so this is false between recordings.
                     // It also turns down late work of an earlier recording: with "b" current, a
                     // callback for "a" gets false.
                     return phase_ == RecorderPhase::recording && currentID_ == recordingID;
                   },
                   .micSession = [this] { return run_->session(); },
                   .referenceAEC = [this] { return run_->referenceAEC(); },
                   .audioSeconds = [this] { return run_->audioActivity().currentAudioSeconds; },
                   .showNotice = [this](std::optional<std::string> notice) { notices_->setSystemAudioNotice(std::move(notice)); },
                   .makeTranscription =
                       [this](const platform::media::AudioFormat& format,
                              std::weak_ptr<SystemAudioCaptureSession> speakerSession,
                              std::shared_ptr<ReferenceAEC> referenceAEC,
                              std::shared_ptr<TranscriptionService>& serviceOut,
                              std::shared_ptr<SpeakerSignalObserver>& signalObserverOut) {
                         // The weak session pointer is handed on as it is, so this callback does
                         // not keep the speaker session alive.
                         return run_->makeSpeakerTranscriptionService(format, std::move(speakerSession),
                                                                std::move(referenceAEC), serviceOut, signalObserverOut);
                       },
                   .sleepWake = [this] { return workspaceSleepWake; },
               },
               environment_.browserMicActive)),
      micSupervision_(std::make_unique<MicSupervision>(*environment_.clock,
                      MicSupervision::Recording{
                          .isRecording = [this] { return phase_ == RecorderPhase::recording; },
                          .currentID = [this]() -> const std::optional<std::string>& { return currentID_; },
                          .capturesSystemAudio =
                              [this] { return speaker_->hasSpeaker() || speaker_->isGatedAtStart(); },
                          .showSuspendedNotice =
                              [this](std::optional<std::string> notice) { notices_->setMicSuspendedNotice(std::move(notice)); },
                          .giveUp =
                              [this](const MicCaptureFailureContext& context, const std::string& recordingID) {
                                // road_ is built after micSupervision_, which works because this
                                // runs only once supervision gives up on a microphone, long after
                                // construction.
                                road_->stopForCaptureFailure(context, recordingID);
                              },
                      })),
      road_(std::make_unique<RecordingRoad>(RecordingRoad::Dependencies{
          .owner = *this,
          .state = *this,
          .run = *run_,
          .speaker = *speaker_,
          .micSupervision = *micSupervision_,
          .linkage = *linkage_,
          .edits = *edits_,
          .mute = *mute_,
          .continuation = *continuation_,
          .notices = *notices_,
          .documentRuns = *documentRuns_,
          .telemetry = *telemetry_,
          .meters = *meters_,
          .live = *live_,
          .index = library_.index,
          .records = library_.edits,
          .repair = library_.repair,
          .clock = *environment_.clock,
          .hooks = hooks,
          .finalizeHandler = finalizeHandler,
          .screenRecordingGranted = screenRecordingGranted,
          .meetEvents = [this] { return meetEvents(); },
      })) {
  // An empty directory in the environment selects the app's own; a set one replaces it for this
  // recorder.
  baseDirectory_ = environment_.baseDirectory.empty() ? appBaseDirectory() : environment_.baseDirectory;
  // The store pointer is captured, not the setting, so each call reads the current value and a
  // change takes effect without a restart. With no store the sync counts as off.
  mute_->meetMuteSyncEnabled = [defaults = environment_.defaults] {
    return defaults != nullptr && defaults->boolForKey("syncMicMuteWithMeet");
  };
}

// Defaulted here because destroying the unique_ptr members needs their complete types, which the
// includes above provide. The parts go in reverse order of declaration, so those that refer to
// others must be declared after them.
RecorderViewModel::~RecorderViewModel() = default;

// Not a coroutine itself: the road's task is returned directly, and the caller has to await that
// one to know when the start is done.
QCoro::Task<void> RecorderViewModel::start(std::optional<CalendarEvent> event, SystemAudioStartMode systemAudioStart,
                                           StartOrigin origin, bool resumingPendingRequest, bool linkCurrentEvent) {
  return road_->start(std::move(event), systemAudioStart, origin, resumingPendingRequest, linkCurrentEvent);
}

// `leaveSource` is for stops that come from leaving a meeting; the manual and the split stop pass
// none.
QCoro::Task<void> RecorderViewModel::stop(StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
  return road_->stop(reason, leaveSource);
}

void RecorderViewModel::setCurrentSummaryStyle(SummaryStyle value) { edits_->setCurrentSummaryStyle(value); }

void RecorderViewModel::setContinuationNotice(std::optional<std::string> value) {
  notices_->setContinuationNotice(std::move(value));
}

SummaryStyle RecorderViewModel::defaultSummaryStyle() const { return run_->defaultSummaryStyle(); }

bool RecorderViewModel::editRecord(const std::string& recordingID, const RecordingMetaTransform& edit) {
  return run_->editRecord(recordingID, edit);
}

void RecorderViewModel::setPhase(RecorderPhase value) {
  // Assigned before the breadcrumb is written, since the run reads the phase through its callback
  // and would otherwise still see the old one.
  platform::assignIfChanged(this, phase_, value, &RecorderViewModel::phaseChanged);
  // Also an unchanged phase: the breadcrumb's updatedAt tells the next launch we were alive.
  run_->writeBreadcrumb();
}

std::optional<StopSaveOutcome> RecorderViewModel::stopOutcome(const std::string& recordingID) const {
  return road_->stopOutcome(recordingID);
}

// Gives no label unless a recording runs with a speaker channel, a session and a known backend.
// The session is tested on its own because it is dereferenced next.
std::optional<std::string> RecorderViewModel::systemAudioBackendLabel() const {
  if (phase_ != RecorderPhase::recording || !speaker_->hasSpeaker() || !speaker_->session()) return std::nullopt;
  const auto backend = speaker_->session()->activeBackend();
  if (!backend) return std::nullopt;
  // Every backend other than the native format gets the label that names 48 kHz stereo.
  return *backend == SystemAudioBackend::nativeFormat ? "出力のモニター" : "出力のモニター（48 kHz ステレオ）";
}

// The ID is set first, so a listener to the generation already reads the new one. Marking the same
// recording twice sends no ID signal, but the generation still goes from, say, 4 to 5, and
// observers learn of the second finish.
void RecorderViewModel::markLastFinishedRecording(const std::string& recordingID) {
  setLastFinishedRecordingID(recordingID);
  platform::mutate(this, lastFinishedRecordingGeneration_, [](std::int64_t& generation) { ++generation; },
                   &RecorderViewModel::lastFinishedRecordingGenerationChanged);
}

// ---- Observed setters.

void RecorderViewModel::setElapsed(double value) {
  platform::assignIfChanged(this, elapsed_, value, &RecorderViewModel::elapsedChanged);
}

// Setting the text already shown sends no signal, so a repeated identical error is not announced
// again until it has been cleared.
void RecorderViewModel::setLastError(std::optional<std::string> value) {
  platform::assignIfChanged(this, lastError_, std::move(value), &RecorderViewModel::lastErrorChanged);
}

void RecorderViewModel::setIsStarting(bool value) {
  platform::assignIfChanged(this, isStarting_, value, &RecorderViewModel::isStartingChanged);
}

// Several parts receive this member by reference through their callbacks. A part that keeps such a
// reference across a call of this setter sees the new ID, so one that needs the old ID must copy
// it first.
void RecorderViewModel::setCurrentID(std::optional<std::string> value) {
  platform::assignIfChanged(this, currentID_, std::move(value), &RecorderViewModel::currentIDChanged);
}

void RecorderViewModel::setCurrentTitle(std::optional<std::string> value) {
  platform::assignIfChanged(this, currentTitle_, std::move(value), &RecorderViewModel::currentTitleChanged);
}

void RecorderViewModel::setPendingStartRequestStore(PendingStartRequestStore value) {
  platform::assignNotifying(this, pendingStartRequestStore_, std::move(value), &RecorderViewModel::pendingStartRequestStoreChanged);
}

// `fn` works on the stored value itself and the signal follows even if it changed nothing, so
// clearing an already empty store still notifies. Keep several changes in one edit to send one
// signal.
void RecorderViewModel::editPendingStartRequestStore(const std::function<void(PendingStartRequestStore&)>& fn) {
  platform::mutate(this, pendingStartRequestStore_, fn, &RecorderViewModel::pendingStartRequestStoreChanged);
}

void RecorderViewModel::setLastFinishedRecordingID(std::optional<std::string> value) {
  platform::assignIfChanged(this, lastFinishedRecordingID_, std::move(value), &RecorderViewModel::lastFinishedRecordingIDChanged);
}

// Empty means that no countdown is shown. A step from 5 to 4 notifies, while setting 4 again does
// not.
void RecorderViewModel::setMeetLeaveCountdown(std::optional<int> value) {
  platform::assignIfChanged(this, meetLeaveCountdown_, std::move(value), &RecorderViewModel::meetLeaveCountdownChanged);
}

}  // namespace ostrel
