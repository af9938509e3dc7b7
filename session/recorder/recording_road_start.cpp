/*
 * Takes the recorder from idle to a running recording in three phases. The permission phase may
 * refuse or park the request before a folder exists; the creation phase makes the folder, the
 * first record and the microphone session; the commit phase publishes them and changes the phase
 * to recording. A Start object carries the values between the steps. The starting flag keeps a
 * second start out during the waits: each refusal sets its own error or hook and clears the flag,
 * and a successful start clears it after the speaker channel has been handled.
 */
#include "session/recorder/recording_road.h"

#include <QPointer>

#include <memory>

#include "backend/live_recording_reporter.h"
#include "capture/mic_capture_session.h"
#include "capture/mute_gate.h"
#include "capture/reference_aec.h"
#include "capture/session/system_audio_capture_session.h"
#include "library/launch_repair.h"
#include "library/model/context_terms.h"
#include "library/model/recording_id.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_start_linkage.h"
#include "library/model/storage_locations.h"
#include "library/recording.h"
#include "library/recording_index.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/meet_leave_stop_controller.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/text/byte_count_format.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_meters.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_hooks.h"
#include "session/recorder/recorder_observed_state.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/shared/continuation_detector.h"
#include "transcription/live/live_transcript.h"
#include "transcription/live/transcription_service.h"

namespace ostrel {
namespace {

const platform::log::Logger& recorderLog() {
  static const platform::log::Logger log("Recorder");
  return log;
}

// A reading of exactly this many bytes is enough; one byte less refuses the start.
constexpr std::int64_t kMinimumFreeBytes = 314'572'800;  // 300 MiB
constexpr double kCalendarLeadSeconds = 600;
constexpr double kMuteHoldSeconds = 0.5;
// Limits the earlier recordings handed to the continuation detector, not the rows looked at.
constexpr std::size_t kContinuationRows = 5;

constexpr const char* kMicrophoneDeniedText =
    "マイクへのアクセスが許可されていません。サウンド設定でマイクを許可してください。";
constexpr const char* kTeardownPendingText = "マイクの前回の停止処理が終わっていません。少し待ってから開始してください。";
constexpr const char* kNoScreenRecordingText = "画面収録が未許可のため相手の声は録音していません。";

}  // namespace

// What the microphone pipeline's observer factory built once the input format was known.
struct RecordingRoad::MicTranscriptionSlots {
  // The factory lambda and Start share this struct, so what the factory stores here during the
  // session's start is what commitStart passes to adoptCapture.
  std::shared_ptr<ReferenceAEC> aec;
  std::shared_ptr<TranscriptionService> service;
};

// What one start carries from step to step once the recording is made.
struct RecordingRoad::Start {
  std::string id;
  platform::Date startedAt;
  RecordingStartLinkage linkage;
  SummaryStyle style = SummaryStyle::general;
  // The context as the start found it.
  std::string notes;
  // Kept so that commitStart can tell whether the terms differ from those already in the record.
  std::vector<std::string> terms;
  std::shared_ptr<MicCaptureSession> session;
  std::shared_ptr<MuteGate> gate;
  std::shared_ptr<MicTranscriptionSlots> slots;

  // The linkage's seed terms, then `pending`.
  std::vector<std::string> termsWith(const std::vector<std::string>& pending) const {
    // Both makeRecording and commitStart build their terms here, so a difference between the two
    // results comes from the pending terms and not from order or normalization.
    std::vector<std::string> all = linkage.seedTerms;
    all.insert(all.end(), pending.begin(), pending.end());
    return normalizeContextTerms(all);
  }
};

QCoro::Task<void> RecordingRoad::start(std::optional<CalendarEvent> event, SystemAudioStartMode systemAudioStart,
                                       StartOrigin origin, bool resumingPendingRequest, bool linkCurrentEvent) {
  // Guard and permission phase: nothing is created yet.
  if (state_.phase() != RecorderPhase::idle || state_.isStarting()) co_return;
  QPointer<QObject> self(&owner_);
  state_.setIsStarting(true);
  // Read once, so that the parking decision and the speaker channel work from the same answer. An
  // unset check counts as not granted.
  const bool screenGranted = screenRecordingGranted_ && screenRecordingGranted_();
  if (parkForScreenRecording(event, systemAudioStart, origin, resumingPendingRequest, screenGranted)) co_return;
  auto repaired = waitForLaunchRepair();
  co_await repaired;
  if (!self) co_return;
  // Has to come before admitMicrophone: it wipes the last error, which admitMicrophone may set for
  // this start.
  clearPreviousRecording();
  auto admitting = admitMicrophone();
  const bool admitted = co_await admitting;
  // The owner is tested first because a false result may also mean that the owner is gone. In a
  // true refusal the error is set and the flag cleared already.
  if (!self || !admitted) co_return;

  // Creation phase.
  auto made = makeRecording(event, linkCurrentEvent);
  // A failing step has undone what it must and cleared the starting flag, so nothing is left to do
  // here.
  if (!made || !startCapture(*made)) co_return;

  // Commit phase: no further refusal.
  commitStart(*made, origin);
  // The microphone is already recording at this point, so a slow system-audio start costs no
  // microphone audio.
  auto speaker = startSpeakerChannel(made->id, screenGranted, systemAudioStart, origin);
  co_await speaker;
  if (!self) co_return;
  // A stop may come during the wait above, as isRunning does not look at this flag; a new start is
  // still held back by it.
  state_.setIsStarting(false);
}

bool RecordingRoad::parkForScreenRecording(const std::optional<CalendarEvent>& event,
                                           SystemAudioStartMode systemAudioStart, StartOrigin origin,
                                           bool resumingPendingRequest, bool screenGranted) {
  // Only a user's first attempt is parked. Automatic and split starts go on with the microphone
  // alone, and so does a resumed request, which would otherwise be parked again for as long as the
  // permission is not given.
  if (!screenGranted && origin == StartOrigin::user && !resumingPendingRequest) {
    state_.editPendingStartRequestStore(
        [&](PendingStartRequestStore& pending) { pending.request = PendingStartRequest{event, systemAudioStart}; });
    if (hooks_.onScreenRecordingPermissionMissing) hooks_.onScreenRecordingPermissionMissing();
    // The parked request comes back as a new call to start, which the flag would turn away.
    state_.setIsStarting(false);
    return true;
  }
  // A fresh start replaces a request parked earlier, so the old one cannot be resumed after it.
  if (!resumingPendingRequest) {
    state_.editPendingStartRequestStore([](PendingStartRequestStore& pending) { pending.request.reset(); });
  }
  return false;
}

QCoro::Task<void> RecordingRoad::waitForLaunchRepair() {
  // The launch repair lists, reads and mends every folder off the main thread: a recording
  // folder made before it is through would be taken for one the last run left unfinished
  // and marked for repair while it records.
  if (!repair_.isRecovering()) co_return;
  auto repaired = platform::CompletionAwaiter(repair_.recovered());
  co_await repaired;
}

void RecordingRoad::clearPreviousRecording() {
  // The last error, the notices and the last finished id outlive resetSessionState, so that the
  // idle recorder can still show them. They go here, when the next recording is on its way.
  continuation_.setContinuationCandidate(std::nullopt);
  continuation_.setContinuationMode(ContinuationMode::off);
  continuation_.clearContinuationSigns();
  state_.setLastFinishedRecordingID(std::nullopt);
  run_.clearForStart();
  state_.setLastError(std::nullopt);
  notices_.setSystemAudioNotice(std::nullopt);
  notices_.setAutoStopNotice(std::nullopt);
  notices_.setContinuationNotice(std::nullopt);
  notices_.setDiskSpaceNotice(std::nullopt);
  notices_.setStopNotice(std::nullopt);
  state_.setMeetLeaveCountdown(std::nullopt);
  micSupervision_.reset();
  mute_.resetMuteState();
  if (auto controller = hooks_.meetLeaveStop.lock()) controller->reset();
  speaker_.beginRecording();
  if (hooks_.captionReceiver) hooks_.captionReceiver->rejectedCaptionCounts().clear();
}

QCoro::Task<bool> RecordingRoad::admitMicrophone() {
  QPointer<QObject> self(&owner_);
  auto access = run_.ensureMicrophoneAccess();
  const bool microphoneAllowed = co_await access;
  if (!self) co_return false;
  if (!microphoneAllowed) {
    state_.setLastError(std::string(kMicrophoneDeniedText));
    state_.setIsStarting(false);
    co_return false;
  }
  // The previous session may still be letting go of the microphone. If the wait ends before that
  // is done, the start is refused rather than opening a second session beside it.
  auto teardown = run_.waitForMicTeardown();
  const bool teardownDone = co_await teardown;
  if (!self) co_return false;
  if (!teardownDone) {
    state_.setLastError(std::string(kTeardownPendingText));
    state_.setIsStarting(false);
    co_return false;
  }
  co_return true;
}

std::optional<RecordingRoad::Start> RecordingRoad::makeRecording(const std::optional<CalendarEvent>& event,
                                                                 bool linkCurrentEvent) {
  const std::string notes = edits_.pendingContextNotes();
  const platform::Date startedAt = clock_.date();
  // The id, the linkage and the record's creation date all come from the one clock reading above.
  const std::string id = makeRecordingID(startedAt);
  std::optional<CalendarEvent> linkedEvent = event;
  // An event passed in by the caller wins; the calendar is asked only when there is none and the
  // caller allows it.
  if (!linkedEvent && linkCurrentEvent) {
    linkedEvent = RecordingStartLinkage::chooseEvent(meetEvents_(), startedAt, kCalendarLeadSeconds);
  }
  // The four empty members are the terms, filled on the next line, and the session, gate and
  // slots, which startCapture fills.
  Start made{id, startedAt, RecordingStartLinkage(linkedEvent, startedAt), run_.defaultSummaryStyle(), notes, {}, {}, {}, {}};
  made.terms = made.termsWith(edits_.pendingContextTerms());
  const RecordingStartLinkage& linkage = made.linkage;

  // With no provider or no reading the free space is unknown, and an unknown value does not block
  // the start. The check comes before the folder is made, so a refusal leaves nothing on disk.
  const auto freeBytes = run_.recordingsAvailableBytes ? run_.recordingsAvailableBytes() : std::nullopt;
  if (freeBytes && *freeBytes < kMinimumFreeBytes) {
    state_.setLastError("ディスク残量が不足しているため録音を開始できません（空き " +
                           platform::text::ByteCountFormat::file(std::max<std::int64_t>(*freeBytes, 0)) + "）。");
    state_.setIsStarting(false);
    return std::nullopt;
  }

  auto folder = createRecordingFolder(id);
  if (!folder) {
    state_.setLastError("録音フォルダの作成に失敗しました: " + folder.error().description());
    state_.setIsStarting(false);
    return std::nullopt;
  }
  RecordingMeta meta;
  meta.id = id;
  meta.title = linkage.title;
  meta.createdAt = startedAt;
  // Stands until buildFinalRecord puts in the seconds that were kept.
  meta.duration = 0;
  meta.status = "recording";
  meta.meetMeetingCode = linkage.meetCode;
  meta.attendeeNames = linkage.attendeeNames;
  meta.summaryStyle = std::string(ostrel::rawValue(made.style));
  meta.titleSource = linkage.titleSource;
  meta.linkedEvent = linkage.linkedEvent;
  // The source is written only together with an event, so a record without one claims no link.
  // Empty notes and terms below are likewise left out instead of stored empty.
  if (linkage.linkedEvent) meta.eventLinkSource = "auto";
  if (!notes.empty()) meta.contextNotes = notes;
  if (!made.terms.empty()) meta.contextTerms = made.terms;
  if (auto written = run_.beginRecord(std::move(meta)); !written) {
    // The folder stays; the next launch's recovery finds it without audio.
    state_.setLastError("録音フォルダの作成に失敗しました: " + written.error().description());
    state_.setIsStarting(false);
    return std::nullopt;
  }
  return made;
}

bool RecordingRoad::startCapture(Start& made) {
  QPointer<QObject> self(&owner_);
  // No factory gives a null session, which becomes an invalid-format error below and takes the
  // same failure path as a session that could not start.
  made.session = run_.makeMicCaptureSession ? run_.makeMicCaptureSession() : nullptr;
  const bool echoCancellation = run_.echoCancellationApplies();
  // Shared on purpose: the session receives the gate here and commitStart attaches the same one to
  // the mute control.
  made.gate = std::make_shared<MuteGate>(kMuteHoldSeconds);
  made.slots = std::make_shared<MicTranscriptionSlots>();
  platform::Result<void, MicCaptureError> started =
      made.session
          ? made.session->start(recordingFileURL(made.id, recording_files::kMic), made.gate,
                                [run = &run_, self, slots = made.slots,
                                 echoCancellation](const platform::media::AudioFormat& format) {
                                  // With the owner gone `run` must not be followed, so the
                                  // pipeline gets no observers.
                                  if (!self) return std::vector<std::shared_ptr<AudioObserver>>{};
                                  // Stores the echo canceller and the service in the slots besides
                                  // returning the observers. The stored echo copy, if there is
                                  // one, and the extra observers are added behind them.
                                  auto observers = run->makeMicTranscriptionService(format, echoCancellation,
                                                                                    slots->aec, slots->service);
                                  if (auto stored = run->startStoredEchoCopy(format)) observers.push_back(stored);
                                  if (run->extraMicObservers) {
                                    for (auto& extra : run->extraMicObservers(format)) observers.push_back(extra);
                                  }
                                  return observers;
                                })
          : platform::fail(MicCaptureError::invalidInputFormat());
  if (started) return true;
  state_.setLastError(started.error().localizedDescription());
  // The run lets go of the record before its folder is removed. A failed removal does not throw,
  // and the start is refused either way.
  run_.dropRecord();
  std::error_code ignored;
  std::filesystem::remove_all(recordingFolderURL(made.id), ignored);
  state_.setIsStarting(false);
  return false;
}

void RecordingRoad::commitStart(const Start& made, StartOrigin origin) {
  const std::string& id = made.id;
  const RecordingStartLinkage& linkage = made.linkage;
  micSupervision_.beginRecording(origin == StartOrigin::automatic);
  installMicSessionCallbacks(*made.session, id);
  // The slots are read only now, after the session's start has had its chance to fill them.
  run_.adoptCapture(made.session, made.slots->service, made.slots->aec);
  mute_.attachMicGate(made.gate);

  state_.setCurrentID(id);
  state_.setCurrentTitle(linkage.title);
  linkage_.beginRecording(linkage.meetCode, linkage.linkedEventWithoutMeet, linkage.linkedEvent);
  continuation_.setDeclinedByUser(false);
  // A split start makes no search for an earlier recording to continue.
  if (origin != StartOrigin::split) offerContinuation(id, made.startedAt, linkage.meetCode);

  // The context may have changed while the start waited.
  edits_.setCurrentContextNotes(edits_.pendingContextNotes());
  edits_.setCurrentContextTerms(made.termsWith(edits_.pendingContextTerms()));
  edits_.setCurrentSummaryStyle(made.style);
  edits_.cancelMeetingNotesSave();
  edits_.setCurrentMeetingNotes({});
  // The pending context now belongs to this recording; emptying it here keeps it out of the next
  // one.
  edits_.setPendingContextNotes({});
  edits_.setPendingContextTerms({});
  // The record holds the context as makeRecording read it. With "agenda" pending then and "agenda,
  // budget" now, the two differ and the record is updated; equal values cost no second write.
  if (edits_.currentContextNotes() != made.notes || edits_.currentContextTerms() != made.terms) {
    edits_.updateCurrentContext();
  }

  run_.begin(made.startedAt, linkage.titleSource);
  state_.setElapsed(0);
  meters_.reset();
  speaker_.setHasSpeaker(false);
  // Set after the session, id and title are in place, since isRunning asks for them and
  // takeSnapshot reads the id and title without a further test.
  state_.setPhase(RecorderPhase::recording);
  linkage_.advanceLinkagePeekToken();
  mute_.syncMicMuteWithMeet(clock_.date());
  // Comes before the transcription starts: the services write into this transcript, and a later
  // reset could wipe their first text.
  live_.reset();

  run_.startMicTranscription();
  startTimerTask();
  if (hooks_.liveRecordingReporter != nullptr) {
    hooks_.liveRecordingReporter->reportStart(id, made.startedAt, linkage_.activeLinkedEvent(),
                                                 linkage_.currentMeetCode());
  }
}

void RecordingRoad::offerContinuation(const std::string& id, platform::Date startedAt,
                                      const std::optional<std::string>& meetCode) {
  std::vector<ContinuationDetector::PreviousRecording> previous;
  for (const auto& row : index_.recordings()) {
    // Skipped rows do not count. If the new recording and one import come first, seven rows are
    // read to collect five.
    if (previous.size() == kContinuationRows) break;
    if (!row || row->id() == id) continue;
    auto previousMeta = readRecordingMeta(row->id());
    // A recording made here was stopped, or recovered after the run that made it ended; an
    // imported file was neither, and its length from its file's date is no time a meeting paused.
    if (previousMeta && !previousMeta->stopReason && !previousMeta->recoveryState) continue;
    // A row whose record could not be read still gets here; it goes in without a meeting code.
    ContinuationDetector::PreviousRecording entry;
    entry.id = row->id();
    entry.title = row->title();
    entry.createdAt = row->createdAt();
    entry.duration = row->duration();
    entry.status = row->status();
    if (previousMeta) entry.meetMeetingCode = previousMeta->meetMeetingCode;
    previous.push_back(std::move(entry));
  }
  auto candidate = ContinuationDetector::findCandidate(previous, startedAt, meetCode);
  if (!candidate) return;
  continuation_.setContinuationCandidate(candidate);
  state_.suppressMeetLeaveAfterAutoStop(*candidate, startedAt);
  // A candidate with another code, or none, is only offered. Joining by itself needs a matching
  // code and also the evidence tested next.
  if (!candidate->meetCodeMatches) return;
  if (state_.evaluateContinuationCandidate(*candidate)) {
    state_.autoJoinContinuation(id, *candidate);
  } else {
    recorderLog().notice("continuation auto-join skipped: no presence evidence for previous recording target=" +
                         candidate->recordingID);
  }
}

// The id is taken by value so that the coroutine has its own copy across the wait.
QCoro::Task<void> RecordingRoad::startSpeakerChannel(std::string id, bool screenGranted,
                                                     SystemAudioStartMode systemAudioStart, StartOrigin origin) {
  if (screenGranted && systemAudioStart == SystemAudioStartMode::immediate) {
    auto speaker = speaker_.startSystemAudio(id);
    co_await speaker;
  } else if (screenGranted) {
    // Nothing is awaited here: the gate is set and the start can finish.
    speaker_.gateSystemAudioStart(id);
  } else {
    speaker_.disableAtStart();
    notices_.setSystemAudioNotice(std::string(kNoScreenRecordingText));
    // A user's start without the permission gets this far only as a resumed request, so that user
    // has already been through the parking hook.
    if (origin == StartOrigin::automatic && hooks_.onAutomaticStartWithoutScreenRecording) {
      hooks_.onAutomaticStartWithoutScreenRecording();
    }
  }
}

}  // namespace ostrel
