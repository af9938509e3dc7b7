/*
 * Ends a recording: it freezes what the reports need, takes both capture sessions down, decides
 * how much audio is kept, writes the final record and hands the tracks on for finishing. One Stop
 * object passes through the steps and gathers their results. The phase leaves recording before the
 * first wait, so a second stop is turned away. There are three ends: nothing saved, audio saved
 * without its record, and fully saved. Each resets the session state and only then sets the phase
 * back to idle. After most waits the owner is tested, since the recorder may have gone meanwhile.
 */
#include "session/recorder/recording_road.h"

#include <QPointer>

#include <cmath>
#include <cstdio>
#include <memory>

#include "backend/live_recording_reporter.h"
#include "capture/disk_space_policy.h"
#include "capture/mic_capture_session.h"
#include "capture/mic_stall_ledger.h"
#include "capture/mute_gate.h"
#include "capture/reference_aec.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/browser_mic_history.h"
#include "diagnostics/core/capture_failure_meeting_signals.h"
#include "diagnostics/core/hang_watcher.h"
#include "library/model/audio_activity_snapshot.h"
#include "library/model/audio_duration_probe.h"
#include "library/model/json_value.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_start_linkage.h"
#include "library/model/storage_locations.h"
#include "library/record_edits.h"
#include "meetings/meet_codes.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/pipeline_drain.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_meters.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recorder_hooks.h"
#include "session/recorder/recorder_observed_state.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "transcription/live/transcription_service.h"
#include "transcription/speaker_capture_status.h"
#include "transcription/speaker_signal_observer.h"
#include "transcription/transcription_observer.h"

namespace ostrel {
namespace {

const platform::log::Logger& recorderStopLog() {
  static const platform::log::Logger log("Recorder");
  return log;
}

constexpr const char* kPipelineTimedOutText = "録音の保存が完了しませんでした。次回起動時に復旧を試みます。";
constexpr const char* kEmptyRecordingText = "録音できませんでした（音声が記録されませんでした）。";
constexpr const char* kDiskFullPreservedText = "ディスク残量不足で書き込みが止まったため、そこまでの音声を保存しました。";
constexpr const char* kKeptAfterWriteErrorText = "録音中に書き込みエラーが起きたため、そこまでの音声を保存しました。";
constexpr const char* kRecordNotWrittenText =
    "録音の情報を書き込めませんでした。音声は保存されており、ディスクに空きができしだい書き込みます。";

// The text is rounded, not cut: 83.46 gives "83.5".
std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Zero stands for any file whose length cannot be read, so callers test for more than zero before
// they count a track as kept.
double probedSeconds(const std::filesystem::path& file) {
  const auto probe = probeAudioDuration(file);
  return probe.kind == AudioDurationProbe::Kind::duration ? probe.seconds : 0;
}

constexpr double kStopDrainTimeoutSeconds = 5.0;

// What the stop's reports describe, taken before the teardown.
struct StopSnapshot {
  StopReason reason = StopReason::manual;
  std::optional<MeetLeaveSource> leaveSource;
  AudioActivitySnapshot activity;
  SpeakerCaptureStatus speakerStatus;
  std::optional<std::string> meetCode;
  RecordingTitleSource titleSource = RecordingTitleSource::default_;
  // Holds a value only when a capture failure was noted for the run before this stop.
  std::optional<RecordingRun::PendingCaptureFailure> captureFailure;
  MicStallLedger stall;
  BrowserMicHistory browserMic;
  // Read one step after the rest, in readCommitLatency, because it has to be awaited.
  std::optional<JSONValue> latency;
  // The exception to the rule above: it is filled in takeCaptureDown after the drains, when the
  // dropped frames are known.
  SpeakerSignalReport signal;
};

// Spools the "stop-outcome" event; `outcome` is "success", "preserved" or "failed".
void sendStopTelemetry(RecorderTelemetry& telemetry, const RecordingRun& run, platform::Date now,
                       const std::string& recordingID, const StopSnapshot& snapshot, const std::string& outcome,
                       double durationSeconds) {
  JSONValue::Object payload;
  payload["stopReason"] = JSONValue(ostrel::rawValue(snapshot.reason));
  // Without a leave source the key stays, with a null value.
  payload["leaveSource"] = snapshot.leaveSource ? JSONValue(ostrel::rawValue(*snapshot.leaveSource)) : JSONValue();
  payload["speakerEverAudible"] = JSONValue(snapshot.activity.speakerEverAudible);
  payload["activeRatio"] = JSONValue(snapshot.activity.activeRatio);
  payload["micThreshold"] = JSONValue(static_cast<double>(snapshot.activity.micThreshold));
  payload["asrInputLive"] = JSONValue(snapshot.activity.asrInputLive);
  payload["durationSeconds"] = JSONValue(std::max(durationSeconds, 0.0));
  payload["outcome"] = JSONValue(outcome);
  const auto available = run.recordingsAvailableBytes ? run.recordingsAvailableBytes() : std::nullopt;
  // Here -1 means that the free space is unknown; a full disk would report 0.
  payload["diskAvailableBytes"] = JSONValue(available.value_or(-1));
  payload["speaker"] = snapshot.speakerStatus.summaryJSON(snapshot.activity, snapshot.signal);
  if (snapshot.latency) payload["asrCommitLatency"] = *snapshot.latency;
  const auto& stall = snapshot.stall;
  // A recording without a stall, suspension, sleep or filled gap sends no stall block at all.
  if (stall.onsetCount > 0 || stall.suspendCount > 0 || stall.sleepCount > 0 || stall.filledSeconds > 0 ||
      stall.tailFilledSeconds > 0) {
    payload["micStall"] = JSONValue(stall.summaryJSON());
  }
  if (snapshot.browserMic.observations > 0) payload["browserMicHistory"] = JSONValue(snapshot.browserMic.jsonObject());
  // Both conditions count: if a failure was noted but a stop for another reason got in first, the
  // event does not blame the failure.
  if (snapshot.reason == StopReason::captureFailure && snapshot.captureFailure) {
    payload["captureFailure"] = JSONValue(
        captureFailurePayloadWithMeetingSignals(snapshot.captureFailure->context, snapshot.captureFailure->signals));
  }
  telemetry.spool(makeAppTelemetryEvent(telemetry_event_type::kStopOutcome, now, std::move(payload), recordingID,
                                        snapshot.meetCode));
}

}  // namespace

// What one stop carries from step to step.
struct RecordingRoad::Stop {
  std::string id;
  std::string title;
  platform::Date startDate;
  StopSnapshot snapshot;
  // Taking capture down.
  std::shared_ptr<MicCaptureSession> mic;
  std::shared_ptr<SystemAudioCaptureSession> speaker;
  // False after a time-out. It then decides the whole route: stop goes to endUnsaved and the
  // folder is left alone.
  bool micFinished = false;
  bool speakerFinished = false;
  // Seconds from the microphone's start to that of the system audio. It can be below zero, which
  // decideOutcome allows for.
  double speakerOffset = 0;
  PipelineFinishResult micResult;
  std::optional<SystemAudioCaptureSession::FinishResult> speakerResult;
  // The outcome: the seconds kept and "success", "preserved" or "failed".
  double seconds = 0;
  std::string outcome = "success";
  // A write error that is not a full disk: its text, and whether audio on disk survives it.
  std::optional<std::string> writeErrorText;
  bool keptDespiteWriteError = false;
  bool nothingKept = false;
  // Audio kept up to a write error: the record says it was recovered.
  bool recovered = false;
  // The final record, and the system-audio offset it keeps.
  RecordingMeta meta;
  // Stays empty when there is no offset worth keeping; handOver then passes on 0.
  std::optional<double> writtenOffset;

  // Saved partially after a full disk, or up to another write error: each is told as what it is.
  StopSaveOutcome savedOutcome() const {
    // Has to be tested first, because a recording kept after a write error also has the outcome
    // "preserved".
    if (keptDespiteWriteError) return StopSaveOutcome::keptAfterWriteError;
    return outcome == "preserved" ? StopSaveOutcome::preserved : StopSaveOutcome::saved;
  }
};

QCoro::Task<void> RecordingRoad::stop(StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
  if (!isRunning(reason)) co_return;
  QPointer<QObject> self(&owner_);
  // Nothing is awaited between the isRunning test and the phase change in leaveRecordingPhase, so
  // two stops on the main thread cannot both get past the test.
  Stop stop = takeSnapshot(reason, leaveSource);
  leaveRecordingPhase(stop);
  // Comes before takeCaptureDown, while the sessions and their transcriptions are still in place.
  auto reading = readCommitLatency(stop);
  co_await reading;
  if (!self) co_return;
  auto takingDown = takeCaptureDown(stop);
  co_await takingDown;
  if (!self) co_return;
  decideOutcome(stop);
  // The last condition catches a recording that met no write error but holds no audio.
  if (!stop.micFinished || stop.nothingKept || stop.seconds <= 0) {
    auto ending = endUnsaved(stop);
    co_await ending;
    co_return;
  }
  buildFinalRecord(stop);
  if (!writeFinalRecord(stop)) {
    auto ending = endUnrecorded(stop);
    co_await ending;
    co_return;
  }
  // Comes before reportSaved, which looks up the merge target this step may have planned.
  auto judging = judgeContinuation(stop);
  co_await judging;
  if (!self) co_return;
  // Reports go out before handOver, whose reset empties the linkage and the other parts.
  reportSaved(stop);
  handOver(stop);
}

bool RecordingRoad::isRunning(StopReason reason) const {
  const auto phase = state_.phase();
  // takeSnapshot dereferences the id, title and start date, and takeCaptureDown the session,
  // without testing them again. A value dropped from this condition would be read while empty.
  if (phase == RecorderPhase::recording && run_.session() && state_.currentID() && state_.currentTitle() &&
      run_.startDate()) {
    return true;
  }
  recorderStopLog().debug(std::string("stop ignored (not recording) reason=") + std::string(ostrel::rawValue(reason)) +
                          " phase=" + std::string(rawValue(phase)));
  return false;
}

RecordingRoad::Stop RecordingRoad::takeSnapshot(StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
  Stop stop;
  stop.id = *state_.currentID();
  stop.title = *state_.currentTitle();
  stop.startDate = *run_.startDate();
  platform::Clock& clock = clock_;
  const char* leaveSourceText = leaveSource ? ostrel::rawValue(*leaveSource) : "none";
  recorderStopLog().notice(std::string("stop reason=") + std::string(ostrel::rawValue(reason)) + " leaveSource=" +
                           leaveSourceText + " id=" + stop.id + " elapsed=" +
                           oneDecimal(clock.date().secondsSince(stop.startDate)) + "s");

  // What the reports describe, taken before the teardown changes it.
  StopSnapshot& snapshot = stop.snapshot;
  snapshot.reason = reason;
  snapshot.leaveSource = leaveSource;
  snapshot.activity = run_.audioActivity();
  snapshot.speakerStatus = speaker_.captureStatus();
  snapshot.meetCode = linkage_.reportedMeetCode();
  snapshot.titleSource = run_.titleSource();
  snapshot.captureFailure = run_.takeCaptureFailure();
  // The supervision gives up its stall ledger and browser history here. From now on the copies in
  // the snapshot are the ones to add to.
  auto supervision = micSupervision_.closeForStop();
  snapshot.stall = std::move(supervision.stall);
  snapshot.browserMic = std::move(supervision.browserMic);
  return stop;
}

void RecordingRoad::leaveRecordingPhase(Stop& stop) {
  // The debounced save is written out now, while the recording is still current. resetSessionState
  // only cancels what is pending and would lose the last notes.
  edits_.flushMeetingNotesSave(stop.id);
  // Keeps the linked event with the run, because endUnsaved needs it after the linkage has been
  // reset.
  run_.noteStop(stop.snapshot.reason, clock_.date(), linkage_.activeLinkedEvent());
  linkage_.clearSplitSuggestion(true);
  // From here isRunning refuses any further stop, and start refuses too until the phase is idle
  // again.
  state_.setPhase(RecorderPhase::finalizing);
  run_.replaceTimer(std::nullopt);
}

QCoro::Task<void> RecordingRoad::readCommitLatency(Stop& stop) {
  auto latencyReading = run_.asrCommitLatencySummary(speaker_.transcription());
  stop.snapshot.latency = co_await latencyReading;
}

QCoro::Task<void> RecordingRoad::takeCaptureDown(Stop& stop) {
  QPointer<QObject> self(&owner_);
  speaker_.closeForStop();
  stop.mic = run_.session();
  stop.speaker = speaker_.session();
  // Both sessions are told to stop before either drain is awaited, so they wind down side by side.
  stop.mic->stop();
  if (stop.speaker) stop.speaker->requestStop();
  // Both drains at once: the whole wait is bounded by one time-out.
  auto micDrain = awaitPipelineDrained(stop.mic->pipeline(), kStopDrainTimeoutSeconds);
  auto speakerDrain =
      awaitPipelineDrained(stop.speaker ? stop.speaker->pipeline() : nullptr, kStopDrainTimeoutSeconds);
  stop.micFinished = co_await micDrain;
  stop.speakerFinished = co_await speakerDrain;
  if (!self) co_return;

  const MicStopFill fill = stop.mic->tailFilled();
  // The silence filled in at the very end is known only after the stop, and the supervision's
  // ledger was closed in takeSnapshot, so it is added to the snapshot's copy.
  stop.snapshot.stall.addStopFill(fill.incrementalSeconds, fill.residualSeconds);
  // A live session knows its own offset. Without one, the offset kept from a degraded channel is
  // used, and 0 if there is none.
  stop.speakerOffset =
      stop.speaker ? stop.speaker->offsetFromMicSeconds() : speaker_.degradedOffset().value_or(0);
  stop.micResult = stop.mic->finishPipeline(stop.micFinished);
  if (stop.speaker) stop.speakerResult = stop.speaker->finishPipeline(stop.speakerFinished);
  // Dropped frames are passed on only from a pipeline that ended; otherwise the report gets no
  // number instead of a wrong zero.
  const bool speakerDrained = stop.speaker && stop.speakerFinished;
  stop.snapshot.signal = speaker_.signalReport(
      stop.speakerOffset, speakerDrained ? std::optional<std::uint64_t>(stop.speakerResult->droppedFrames) : std::nullopt);
  if (run_.referenceAEC()) run_.referenceAEC()->refContinuation().finish();
  // A session whose drain did not end may still write: the folder waits for the next launch.
  run_.endCapture(stop.micFinished);
}

void RecordingRoad::decideOutcome(Stop& stop) {
  // The seconds stay 0 and the files are not probed, since the session may still be writing them.
  if (!stop.micFinished) return;
  const auto micFile = recordingFileURL(stop.id, recording_files::kMic);
  const auto speakerFile = recordingFileURL(stop.id, recording_files::kSpeaker);
  // The writer's own count is trusted unless a write failed; after an error the length is read
  // back from the file.
  double m = stop.micResult.durationSeconds;
  // These are references, so resetting them below also empties the members of `stop` for all later
  // steps.
  auto& speaker = stop.speaker;
  auto& speakerResult = stop.speakerResult;
  // A write error of either track; the microphone's decides when both failed.
  std::optional<WriterError> writeError = stop.micResult.writerError;
  if (!writeError && speakerResult && speakerResult->error) writeError = speakerResult->error;
  if (writeError) {
    const double micProbe = probedSeconds(micFile);
    // A full disk with no readable microphone audio does not count as preserved; it goes to the
    // other branch, where the system audio may still save the recording.
    if (DiskSpacePolicy::isDiskFull(*writeError) && micProbe > 0) {
      if (speaker && speakerResult && speakerResult->error && DiskSpacePolicy::isDiskFull(*speakerResult->error) &&
          probedSeconds(speakerFile) <= 0) {
        // The disk filled before this track held any readable audio, so it is dropped and later
        // steps see a recording with the microphone alone. The channel is released first, while
        // the pointer is still set.
        speaker_.releaseSpeakerCapture(speaker, !stop.speakerFinished);
        speaker.reset();
        speakerResult.reset();
      }
      stop.recovered = true;
      // The disk notice tells this case, so no error is shown next to it.
      state_.setLastError(std::nullopt);
      notices_.setDiskSpaceNotice(std::string(kDiskFullPreservedText));
      stop.outcome = "preserved";
      m = micProbe;
    } else {
      // Audio already on disk survives another write error: the fragmented microphone
      // track is readable up to it, and the system-audio track may be whole. Only when
      // neither holds audio is nothing usable left.
      stop.writeErrorText = writeError->description();
      const double speakerProbe = speaker ? probedSeconds(speakerFile) : 0;
      if (micProbe > 0 || speakerProbe > 0) {
        stop.keptDespiteWriteError = true;
        stop.recovered = true;
        stop.outcome = "preserved";
        // With no microphone audio the length is the system audio's end on the recording's time
        // line. An offset of 2.5 and 40 readable seconds give 42.5; an offset of -1 counts as 0
        // and gives 40.
        m = micProbe > 0 ? micProbe : std::max(stop.speakerOffset, 0.0) + speakerProbe;
      } else {
        stop.nothingKept = true;
        m = 0;
      }
    }
  }

  // Only a system-audio track that ended without an error may lengthen the recording.
  if (!stop.nothingKept && speaker && speakerResult && !speakerResult->error && stop.speakerFinished &&
      speakerResult->durationSeconds > 0) {
    const double o = speakerResult->durationSeconds;
    const double f = stop.speakerOffset;
    // A track that began before the microphone counts with its own length: 1800 seconds at offset
    // 3 cover 1803, at offset -2 they cover 1800.
    const double covered = f >= 0 ? f + o : o;
    // A healthy microphone track keeps its length even if the other is longer. If it was degraded,
    // suspended or empty, the longer one counts: 600 microphone seconds against 1803 covered give
    // 1803.
    if (stop.mic->isMicDegraded() || m <= 0 || stop.mic->isMicSuspended()) m = std::max(m, covered);
  }
  stop.seconds = m;
}

QCoro::Task<void> RecordingRoad::endUnsaved(Stop& stop) {
  // A drain that did not end leaves the folder for the next launch; otherwise nothing usable
  // was written and the folder goes.
  const bool timedOut = !stop.micFinished;
  // After a time-out the true length is unknown, so the reports say 0.
  const double seconds = timedOut ? 0 : std::max(stop.seconds, 0.0);
  // The transcription is let go, not finished: no finalize task follows on this path.
  run_.releaseMicTranscription();
  if (stop.speaker) speaker_.releaseSpeakerCapture(stop.speaker, !stop.speakerFinished);
  if (timedOut) {
    state_.setLastError(std::string(kPipelineTimedOutText));
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(recordingFolderURL(stop.id), ignored);
    state_.setLastError(stop.writeErrorText ? "録音の保存に失敗しました: " + *stop.writeErrorText
                                               : std::string(kEmptyRecordingText));
  }
  resetSessionState();
  state_.setPhase(RecorderPhase::idle);
  // Sent after the reset, so it may draw only on `stop` and on the records of the last stop, which
  // the reset leaves alone.
  sendStopReports(stop, "failed", true, run_.lastStopLinkedEvent(), seconds);
  const char* failure = timedOut ? "pipelineTimedOut" : stop.writeErrorText ? "writeError" : "empty";
  documentRuns_.recordDocumentOutcome(DocumentOutcomeRecord::recordingFailed(stop.id, stop.snapshot.meetCode, failure));
  const StopSaveOutcome outcome = timedOut              ? StopSaveOutcome::incomplete
                                  : stop.writeErrorText ? StopSaveOutcome::failed
                                                        : StopSaveOutcome::empty;
  reportStop(stop.id, stop.title, stop.snapshot.reason, outcome, std::nullopt, std::nullopt);
  // The phase is already idle, so a new start need not wait for this. Nothing of the recorder is
  // touched afterwards, which is why no owner test follows.
  auto abandoning =
      continuation_.abandonContinuation(stop.id, timedOut ? "pipeline timed out" : "write error or empty recording");
  co_await abandoning;
}

void RecordingRoad::buildFinalRecord(Stop& stop) {
  // The final record is built here from the one the run held, written once, and the
  // library's row and indexes are made from it.
  std::optional<RecordingMeta> held = run_.takeRecord();
  RecordingMeta& meta = stop.meta;
  // If the run holds no record, or one with another id, an empty one is used and filled below from
  // the values taken at the stop.
  meta = held && held->id == stop.id ? std::move(*held) : RecordingMeta{};
  const double m = stop.seconds;
  meta.id = stop.id;
  meta.title = stop.title;
  meta.createdAt = stop.startDate;
  meta.duration = m;
  meta.stopReason = std::string(ostrel::rawValue(stop.snapshot.reason));
  if (stop.recovered) meta.recoveryState = "recovered";
  // The spans must go into the record now, as resetSessionState clears the mute state.
  mute_.persistMuteSpans(meta, true);
  documentRuns_.beginDocumentRun(meta, DocumentOutcomeTelemetry::Trigger::stop);

  // The end follows from the seconds kept, not from the clock. A recording begun at 10:00 with
  // 1800 seconds kept is matched against events up to 10:30, however late the stop came.
  const platform::Date spanEnd = stop.startDate.addingSeconds(m);
  const auto events = meetEvents_();
  const auto& stopCode = stop.snapshot.meetCode;
  const auto finalCode = linkage_.finalMeetCode(stopCode, events, stop.startDate, spanEnd);
  const auto linked =
      matchCalendarEventForRecording(linkage_.liveMeetCodeConfirmed(), finalCode, events, stop.startDate, spanEnd,
                                     linkage_.linkedEventWithoutMeet(), linkage_.linkageLockedByUser());
  const auto retitled =
      RecordingLinkage::stopLinkageTitle(linked, finalCode, stopCode, stop.title, stop.snapshot.titleSource);
  meta.meetMeetingCode = finalCode;
  // Without a match the event and attendees written at the start stay in the record.
  if (linked) {
    meta.attendeeNames = linked->attendeeNames.empty() ? std::nullopt
                                                       : std::optional<std::vector<std::string>>(linked->attendeeNames);
    meta.linkedEvent = LinkedEventSnapshot::fromEvent(*linked);
    meta.eventLinkSource = "auto";
  }
  if (retitled) {
    meta.title = retitled->first;
    meta.titleSource = retitled->second;
  }
  // A system-audio track that did not finish has no offset to keep.
  if (stop.speaker && stop.speakerFinished) {
    // If the track exists but did not finish, neither branch applies and the record gets no new
    // offset.
    stop.writtenOffset = stop.speakerOffset;
  } else if (!stop.speaker && speaker_.degradedOffset()) {
    stop.writtenOffset = *speaker_.degradedOffset();
  }
  if (stop.writtenOffset) meta.speakerOffsetSeconds = *stop.writtenOffset;
  // Without a system-audio track the record says why, for the detail screen.
  if (const auto start = speaker_.captureStatus().start; start != SpeakerCaptureStatus::Start::started) {
    meta.speakerCaptureStart = std::string(speakerCaptureStartName(start));
  }
}

bool RecordingRoad::writeFinalRecord(Stop& stop) {
  // Only success or failure matters to the caller: a failure leads to endUnrecorded, which keeps
  // the audio.
  return records_.insertRecording(stop.meta).hasValue();
}

QCoro::Task<void> RecordingRoad::endUnrecorded(Stop& stop) {
  // The audio is on disk but its record is not: the row waits for the next launch's repair,
  // and nothing is finished or merged on a record the folder does not hold.
  run_.releaseMicTranscription();
  if (stop.speaker) speaker_.releaseSpeakerCapture(stop.speaker, !stop.speakerFinished);
  (void)documentRuns_.closeDocumentRun(stop.id, std::nullopt);
  // Recovered without an error text means that the disk was full, and the disk notice already
  // tells that. Every other case gets the message about the unwritten record.
  if (!stop.recovered || stop.writeErrorText) state_.setLastError(std::string(kRecordNotWrittenText));
  run_.noteRecordNotWritten(stop.id);
  resetSessionState();
  state_.setPhase(RecorderPhase::idle);
  // Reported as not failed, with the seconds kept, because the audio itself survives.
  sendStopReports(stop, stop.outcome, false, stop.meta.linkedEvent, stop.seconds);
  reportStop(stop.id, stop.meta.title, stop.snapshot.reason, stop.savedOutcome(), stop.id, std::nullopt);
  auto abandoning = continuation_.abandonContinuation(stop.id, "record write failed");
  co_await abandoning;
}

QCoro::Task<void> RecordingRoad::judgeContinuation(Stop& stop) {
  QPointer<QObject> self(&owner_);
  auto judging = continuation_.judgeContinuation(stop.id, stop.snapshot.activity.speakerEverAudible,
                                                 stop.meta.continuationOrigin);
  co_await judging;
  if (!self) co_return;
  // A recording with a plan is to be merged into another one, so it is not marked as the last
  // finished.
  if (continuation_.continuationPlans().count(stop.id) == 0) state_.markLastFinishedRecording(stop.id);
}

void RecordingRoad::reportSaved(Stop& stop) {
  sendStopReports(stop, stop.outcome, false, stop.meta.linkedEvent, stop.seconds);
  const auto& plans = continuation_.continuationPlans();
  const auto planTarget = plans.count(stop.id) ? std::optional<std::string>(plans.at(stop.id)) : std::nullopt;
  reportStop(stop.id, stop.meta.title, stop.snapshot.reason, stop.savedOutcome(), stop.id, planTarget);
  // A write error takes precedence over dropped frames, as there is room for one last error only.
  if (stop.writeErrorText) {
    // The recording is in the library up to the failure; the error's own text is for the log.
    recorderStopLog().error("recording " + stop.id + " kept up to a write error: " + *stop.writeErrorText);
    state_.setLastError(std::string(kKeptAfterWriteErrorText));
  } else if (stop.micResult.droppedFrames > 0) {
    state_.setLastError("録音の一部が欠落した可能性があります（" + std::to_string(stop.micResult.droppedFrames) +
                           " フレーム）。");
  }
}

void RecordingRoad::handOver(Stop& stop) {
  // The copy made while recording, of the tracks as their writers left them.
  const bool micWhole = stop.micFinished && !stop.micResult.writerError;
  const bool speakerWhole = stop.speaker && stop.speakerFinished && stop.speakerResult && !stop.speakerResult->error;
  run_.finishStoredEchoCopy(stop.id, micWhole ? std::optional(stop.micResult.frames) : std::nullopt,
                            speakerWhole ? std::optional(stop.speakerResult->frames) : std::nullopt,
                            stop.speakerOffset);
  speaker_.endSession(stop.speaker, stop.speakerFinished);
  // Has to run before the reset: it takes the transcriptions out of the run and the speaker
  // channel, and both are reset next.
  startFinalizeTask(stop.id, stop.meta.title, stop.writtenOffset.value_or(0), stop.recovered);
  resetSessionState();
  // Comes last, so that a new start cannot get in before the parts are cleared.
  state_.setPhase(RecorderPhase::idle);
}

// The seconds, outcome and linked event are parameters because the ends differ: endUnsaved reports
// "failed", the event kept with the run and 0 seconds after a time-out, the others what `stop`
// holds.
void RecordingRoad::sendStopReports(const Stop& stop, const std::string& outcome, bool failed,
                                    const std::optional<LinkedEventSnapshot>& linkedEvent, double seconds) {
  platform::Clock& clock = clock_;
  sendStopTelemetry(telemetry_, run_, clock.date(), stop.id, stop.snapshot, outcome, seconds);
  if (hooks_.liveRecordingReporter != nullptr) {
    hooks_.liveRecordingReporter->reportStop(stop.id, clock.date(), std::string(ostrel::rawValue(stop.snapshot.reason)),
                                                failed, linkedEvent, seconds);
  }
}

}  // namespace ostrel
