/*
 * Ends a recording: takes a snapshot for the reports, shuts capture down, waits for both audio
 * pipelines to drain and then decides from the results and the files on disk what survived. Four
 * ends follow: the microphone drain timed out, nothing usable was written, the record could not be
 * written, or the recording is saved. The three failing ends reset the session before their
 * telemetry goes out, so the telemetry reads the snapshot, not the session. The phase leaves
 * recording before the first wait, which turns a second stop away, and returns to idle at
 * whichever end is reached.
 */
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
#include "library/library_store.h"
#include "library/model/audio_activity_snapshot.h"
#include "library/model/audio_duration_probe.h"
#include "library/model/json_value.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_start_linkage.h"
#include "library/model/storage_locations.h"
#include "meetings/meet_codes.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "session/mic_supervision.h"
#include "session/mute_control.h"
#include "session/pipeline_drain.h"
#include "session/recorder_continuation.h"
#include "session/recorder_document_runs.h"
#include "session/recorder_meters.h"
#include "session/recorder_notices.h"
#include "session/recorder_telemetry.h"
#include "session/recorder_view_model.h"
#include "session/recording_edits.h"
#include "session/recording_linkage.h"
#include "session/recording_run.h"
#include "session/speaker_channel.h"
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
    "録音の情報を書き込めませんでした。音声は保存されており、次回起動時に復旧します。";

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A file that yields no duration counts as 0 seconds, so callers can take a result above 0 as the
// sign that the file holds audio.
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
  std::optional<RecorderViewModel::PendingCaptureFailure> captureFailure;
  MicStallLedger stall;
  BrowserMicHistory browserMic;
  std::optional<JSONValue> latency;
  // Filled in after the drains, because the dropped counts and the track offset are read only
  // then; the stall ledger also receives its last fill at that point.
  SpeakerSignalReport signal;
};

// Spools the "stop-outcome" event; `outcome` is "success", "preserved" or "failed".
void sendStopTelemetry(RecorderTelemetry& telemetry, const RecordingRun& run, platform::Date now,
                       const std::string& recordingID, const StopSnapshot& snapshot, const std::string& outcome,
                       double durationSeconds) {
  JSONValue::Object payload;
  payload["stopReason"] = JSONValue(ostrel::rawValue(snapshot.reason));
  // An absent source is sent as an explicit null, while the latency, stall, browser and failure
  // keys below are left out when there is nothing to say.
  payload["leaveSource"] = snapshot.leaveSource ? JSONValue(ostrel::rawValue(*snapshot.leaveSource)) : JSONValue();
  payload["speakerEverAudible"] = JSONValue(snapshot.activity.speakerEverAudible);
  payload["activeRatio"] = JSONValue(snapshot.activity.activeRatio);
  payload["micThreshold"] = JSONValue(static_cast<double>(snapshot.activity.micThreshold));
  payload["asrInputLive"] = JSONValue(snapshot.activity.asrInputLive);
  payload["durationSeconds"] = JSONValue(std::max(durationSeconds, 0.0));
  payload["outcome"] = JSONValue(outcome);
  // No provider and a provider without a reading both end up as -1, which keeps them apart from a
  // disk with 0 bytes left.
  const auto available = run.recordingsAvailableBytes ? run.recordingsAvailableBytes() : std::nullopt;
  payload["diskAvailableBytes"] = JSONValue(available.value_or(-1));
  payload["speaker"] = snapshot.speakerStatus.summaryJSON(snapshot.activity, snapshot.signal);
  if (snapshot.latency) payload["asrCommitLatency"] = *snapshot.latency;
  const auto& stall = snapshot.stall;
  if (stall.onsetCount > 0 || stall.suspendCount > 0 || stall.sleepCount > 0 || stall.filledSeconds > 0 ||
      stall.tailFilledSeconds > 0) {
    payload["micStall"] = JSONValue(stall.summaryJSON());
  }
  if (snapshot.browserMic.observations > 0) payload["browserMicHistory"] = JSONValue(snapshot.browserMic.jsonObject());
  if (snapshot.reason == StopReason::captureFailure && snapshot.captureFailure) {
    payload["captureFailure"] = JSONValue(
        captureFailurePayloadWithMeetingSignals(snapshot.captureFailure->context, snapshot.captureFailure->signals));
  }
  // The code is the one reported before teardown, not the final code that stop() works out for the
  // saved record.
  telemetry.spool(makeAppTelemetryEvent(telemetry_event_type::kStopOutcome, now, std::move(payload), recordingID,
                                        snapshot.meetCode));
}

}  // namespace

QCoro::Task<void> RecorderViewModel::stop(StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
  // Each optional dereferenced below is tested here, so past this point the id, title and start
  // date exist.
  if (phase_ != RecorderPhase::recording || !run_->session() || !currentID_ || !currentTitle_ || !run_->startDate()) {
    recorderStopLog().debug(std::string("stop ignored (not recording) reason=") + std::string(ostrel::rawValue(reason)) +
                        " phase=" + std::string(rawValue(phase_)));
    co_return;
  }
  // The view model can be destroyed while this coroutine is suspended. The guarded pointer turns
  // null then, and members are touched again only after testing it.
  QPointer<RecorderViewModel> self(this);
  const std::string id = *currentID_;
  const std::string title = *currentTitle_;
  const platform::Date startDate = *run_->startDate();
  const char* leaveSourceText = leaveSource ? ostrel::rawValue(*leaveSource) : "none";
  recorderStopLog().notice(std::string("stop reason=") + std::string(ostrel::rawValue(reason)) + " leaveSource=" +
                       leaveSourceText + " id=" + id + " elapsed=" +
                       oneDecimal(clock().date().secondsSince(startDate)) + "s");

  // What the reports describe, taken before the teardown changes it.
  StopSnapshot snapshot;
  snapshot.reason = reason;
  snapshot.leaveSource = leaveSource;
  snapshot.activity = audioActivity;
  snapshot.speakerStatus = speaker_->speakerCaptureStatus;
  snapshot.meetCode = linkage_->reportedMeetCode();
  snapshot.titleSource = run_->titleSource();
  snapshot.captureFailure = std::move(pendingCaptureFailure);
  // Moving from an optional leaves it engaged with a moved-from value, so it is emptied by hand;
  // the next stop then cannot report the same failure again.
  pendingCaptureFailure.reset();
  snapshot.stall = micSupervision_->micStallLedger.close(clock().uptimeSeconds(), clock().date());
  snapshot.browserMic = micSupervision_->browserMicHistory;

  if (micSupervision_->micSuspendGiveUpTask) micSupervision_->micSuspendGiveUpTask->cancel();
  micSupervision_->micSuspendGiveUpTask.reset();
  edits_->flushMeetingNotesSave(id);
  // Must come before the session is reset: the two failing ends without a saved record read
  // lastStopLinkedEvent() for their live report.
  run_->noteStop(reason, clock().date(), linkage_->activeLinkedEvent());
  linkage_->clearSplitSuggestion(true);
  // From here a second stop() returns at its guard, even while this one is suspended in a wait.
  setPhase(RecorderPhase::finalizing);
  run_->replaceTimer(std::nullopt);
  auto latencyReading = run_->asrCommitLatencySummary(speaker_->speakerTranscription);
  snapshot.latency = co_await latencyReading;
  if (!self) co_return;

  // Taking capture down.
  speaker_->cancelStartGate();
  speaker_->stopHangWatcher();
  speaker_->stopSCKitWatch();
  const auto mic = run_->session();
  auto speaker = speaker_->speakerSession;
  mic->stop();
  if (speaker) speaker->requestStop();
  // Both drains at once: the whole wait is bounded by one time-out.
  auto micDrain = awaitPipelineDrained(mic->pipeline(), kStopDrainTimeoutSeconds);
  auto speakerDrain = awaitPipelineDrained(speaker ? speaker->pipeline() : nullptr, kStopDrainTimeoutSeconds);
  // Awaiting starts only now that both tasks exist. If the second were created after the first
  // wait, two stuck pipelines would take 5 + 5 = 10 seconds.
  const bool micFinished = co_await micDrain;
  const bool speakerFinished = co_await speakerDrain;
  if (!self) co_return;

  const MicStopFill fill = mic->tailFilled();
  snapshot.stall.addStopFill(fill.incrementalSeconds, fill.residualSeconds);
  const double speakerOffset = speaker ? speaker->offsetFromMicSeconds() : speaker_->degradedSpeakerOffset.value_or(0);
  const PipelineFinishResult micResult = mic->finishPipeline(micFinished);
  // Engaged exactly when speaker is set; the later dereferences rely on this, and the two are
  // reset together when the track is dropped.
  std::optional<SystemAudioCaptureSession::FinishResult> speakerResult;
  if (speaker) speakerResult = speaker->finishPipeline(speakerFinished);

  SpeakerSignalReport signal;
  if (speaker_->speakerSignalObserver) {
    // Works on a copy, so closing the last window for the report leaves the observer's own figures
    // as they are.
    SpeakerSignalStats stats = speaker_->speakerSignalObserver->stats();
    stats.closeWindow();
    signal.stats = stats;
  }
  signal.trackOffsetSeconds = speakerOffset;
  // The session's own count is used only after a finished drain; failing that, a count stored
  // earlier is taken. With neither, the field is left unassigned.
  if (speaker && speakerFinished) {
    signal.ringDroppedFrames = static_cast<std::int64_t>(speakerResult->droppedFrames);
  } else if (speaker_->degradedSpeakerRingDropped) {
    signal.ringDroppedFrames = static_cast<std::int64_t>(*speaker_->degradedSpeakerRingDropped);
  }
  if (speaker_->speakerTranscription) {
    signal.asrDroppedInputs =
        static_cast<std::int64_t>(speaker_->speakerTranscription->configuration().observer->droppedInputCount());
  } else if (speaker_->releasedSpeakerASRDropped) {
    signal.asrDroppedInputs = static_cast<std::int64_t>(*speaker_->releasedSpeakerASRDropped);
  }
  snapshot.signal = signal;
  if (run_->referenceAEC()) run_->referenceAEC()->refContinuation().finish();

  if (!micFinished) {
    // Outcome A: the drain thread may still write; the folder waits for the next launch.
    run_->releaseMicTranscription();
    // The recording folder is neither probed nor removed on this end, and the telemetry carries a
    // duration of 0 because the length is not worked out.
    run_->endCapture(false);
    if (speaker) speaker_->releaseSpeakerCapture(speaker, !speakerFinished);
    setLastError(std::string(kPipelineTimedOutText));
    resetSessionState();
    setPhase(RecorderPhase::idle);
    sendStopTelemetry(*telemetry_, *run_, clock().date(), id, snapshot, "failed", 0);
    if (liveRecordingReporter != nullptr) {
      liveRecordingReporter->reportStop(id, clock().date(), std::string(ostrel::rawValue(reason)), true, run_->lastStopLinkedEvent(), 0);
    }
    documentRuns_->recordDocumentOutcome(DocumentOutcomeRecord::recordingFailed(id, snapshot.meetCode, "pipelineTimedOut"));
    reportStop(id, title, reason, StopSaveOutcome::incomplete, std::nullopt, std::nullopt);
    auto abandoning = continuation_->abandonContinuation(id, "pipeline timed out");
    co_await abandoning;
    co_return;
  }

  run_->endCapture(true);
  const auto micFile = recordingFileURL(id, recording_files::kMic);
  const auto speakerFile = recordingFileURL(id, recording_files::kSpeaker);
  // m is the recording's length in seconds from here on. It starts as the microphone pipeline's
  // figure, is replaced by a probed length after a write error, and may grow to cover the
  // system-audio track. At 0 or below, nothing is kept.
  double m = micResult.durationSeconds;
  std::string outcome = "success";
  // A write error that is not a full disk: its text, and whether audio on disk survives it.
  std::optional<std::string> writeErrorText;
  bool keptDespiteWriteError = false;
  bool nothingKept = false;
  // Audio kept up to a write error: the record says it was recovered.
  bool recovered = false;
  // A write error of either track; the microphone's decides when both failed.
  std::optional<WriterError> writeError = micResult.writerError;
  if (!writeError && speakerResult && speakerResult->error) writeError = speakerResult->error;
  if (writeError) {
    const double micProbe = probedSeconds(micFile);
    // A full disk with no microphone audio falls through to the other branch, where the
    // system-audio track alone can still save the recording.
    if (DiskSpacePolicy::isDiskFull(*writeError) && micProbe > 0) {
      // The second track ran out of space as well and holds nothing: it is released and dropped,
      // so the save below goes on with the microphone track alone.
      if (speaker && speakerResult && speakerResult->error && DiskSpacePolicy::isDiskFull(*speakerResult->error) &&
          probedSeconds(speakerFile) <= 0) {
        speaker_->releaseSpeakerCapture(speaker, !speakerFinished);
        speaker.reset();
        speakerResult.reset();
      }
      recovered = true;
      setLastError(std::nullopt);
      notices_->setDiskSpaceNotice(std::string(kDiskFullPreservedText));
      outcome = "preserved";
      m = micProbe;
    } else {
      // Audio already on disk survives another write error: the fragmented microphone
      // track is readable up to it, and the system-audio track may be whole. Only when
      // neither holds audio is nothing usable left.
      writeErrorText = writeError->description();
      const double speakerProbe = speaker ? probedSeconds(speakerFile) : 0;
      if (micProbe > 0 || speakerProbe > 0) {
        keptDespiteWriteError = true;
        recovered = true;
        outcome = "preserved";
        // Microphone audio sets the length when there is any. Otherwise the length runs to the end
        // of the system-audio track: offset 2.0 with 30 s gives 32 s, while offset -1.5 counts as
        // 0 and gives 30 s.
        m = micProbe > 0 ? micProbe : std::max(speakerOffset, 0.0) + speakerProbe;
      } else {
        nothingKept = true;
        m = 0;
      }
    }
  }

  if (!nothingKept && speaker && speakerResult && !speakerResult->error && speakerFinished &&
      speakerResult->durationSeconds > 0) {
    const double o = speakerResult->durationSeconds;
    const double f = speakerOffset;
    const double covered = f >= 0 ? f + o : o;
    // A healthy microphone track keeps its own length. If it was degraded, suspended or empty, the
    // longer of the two counts: offset 3 with 60 s of system audio covers 63 s, so m = 40 becomes
    // 63.
    if (mic->isMicDegraded() || m <= 0 || mic->isMicSuspended()) m = std::max(m, covered);
  }

  // Both branches that keep audio leave m above 0, so reaching this point without nothingKept
  // means that no write error occurred. writeErrorText therefore tells a failed save from an empty
  // one below.
  if (nothingKept || m <= 0) {
    // Outcome B: nothing usable was written.
    run_->releaseMicTranscription();
    if (speaker) speaker_->releaseSpeakerCapture(speaker, !speakerFinished);
    std::error_code ignored;
    std::filesystem::remove_all(recordingFolderURL(id), ignored);
    setLastError(writeErrorText ? "録音の保存に失敗しました: " + *writeErrorText : std::string(kEmptyRecordingText));
    resetSessionState();
    setPhase(RecorderPhase::idle);
    sendStopTelemetry(*telemetry_, *run_, clock().date(), id, snapshot, "failed", std::max(m, 0.0));
    if (liveRecordingReporter != nullptr) {
      liveRecordingReporter->reportStop(id, clock().date(), std::string(ostrel::rawValue(reason)), true, run_->lastStopLinkedEvent(),
                                        std::max(m, 0.0));
    }
    documentRuns_->recordDocumentOutcome(
        DocumentOutcomeRecord::recordingFailed(id, snapshot.meetCode, writeErrorText ? "writeError" : "empty"));
    reportStop(id, title, reason, writeErrorText ? StopSaveOutcome::failed : StopSaveOutcome::empty, std::nullopt,
               std::nullopt);
    auto abandoning = continuation_->abandonContinuation(id, "write error or empty recording");
    co_await abandoning;
    co_return;
  }

  // Saved. The final record is built here from the one the run held, written once, and the
  // library's row and indexes are made from it.
  std::optional<RecordingMeta> held = run_->takeRecord();
  // The held record is reused only if it belongs to this recording, which keeps fields set during
  // the run; otherwise a blank one is filled. The assignments below overwrite identity, times and
  // reason in both cases.
  RecordingMeta meta = held && held->id == id ? std::move(*held) : RecordingMeta{};
  meta.id = id;
  meta.title = title;
  meta.createdAt = startDate;
  meta.duration = m;
  meta.stopReason = std::string(ostrel::rawValue(reason));
  if (recovered) meta.recoveryState = "recovered";
  mute_->persistMuteSpans(meta, true);
  documentRuns_->beginDocumentRun(meta, DocumentOutcomeTelemetry::Trigger::stop);

  // The span is start plus m: a start at 10:00:00 with m = 1800 is matched against calendar events
  // up to 10:30:00.
  const platform::Date spanEnd = startDate.addingSeconds(m);
  const auto events = meetEventsProvider ? meetEventsProvider() : std::vector<CalendarEvent>{};
  const auto finalCode = linkage_->finalMeetCode(snapshot.meetCode, events, startDate, spanEnd, m);
  const auto linked = matchCalendarEventForRecording(linkage_->liveMeetCodeConfirmed, finalCode, events, startDate, spanEnd,
                                                     linkage_->linkedEventWithoutMeet, linkage_->linkageLockedByUser);
  const auto retitled =
      RecordingLinkage::stopLinkageTitle(linked, finalCode, snapshot.meetCode, title, snapshot.titleSource);
  // Assigned in every case, whereas the event fields below change only on a match, so without one
  // the held record's linked event stays.
  meta.meetMeetingCode = finalCode;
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
  std::optional<double> writtenOffset;
  if (speaker && speakerFinished) {
    writtenOffset = speakerOffset;
  } else if (!speaker && speaker_->degradedSpeakerOffset) {
    writtenOffset = *speaker_->degradedSpeakerOffset;
  }
  // The optional keeps a real offset of 0 apart from no offset: only the first is written to the
  // record, though the finalize task is given 0 for both.
  if (writtenOffset) meta.speakerOffsetSeconds = *writtenOffset;
  const auto row = store.insertRecording(meta);
  if (row->status() == RecordingStatus::needsRepair) {
    // The audio is on disk but its record is not: the row waits for the next launch's repair,
    // and nothing is finished or merged on a record the folder does not hold.
    run_->releaseMicTranscription();
    if (speaker) speaker_->releaseSpeakerCapture(speaker, !speakerFinished);
    (void)documentRuns_->closeDocumentRun(id, std::nullopt);
    // After a full disk the notice already says that audio was kept, so the error is left empty. A
    // stop without a write error, or one kept after another write error, gets this text.
    if (!recovered || writeErrorText) setLastError(std::string(kRecordNotWrittenText));
    resetSessionState();
    setPhase(RecorderPhase::idle);
    sendStopTelemetry(*telemetry_, *run_, clock().date(), id, snapshot, outcome, m);
    if (liveRecordingReporter != nullptr) {
      liveRecordingReporter->reportStop(id, clock().date(), std::string(ostrel::rawValue(reason)), false,
                                        meta.linkedEvent, m);
    }
    StopSaveOutcome kept = outcome == "preserved" ? StopSaveOutcome::preserved : StopSaveOutcome::saved;
    if (keptDespiteWriteError) kept = StopSaveOutcome::keptAfterWriteError;
    reportStop(id, meta.title, reason, kept, id, std::nullopt);
    auto abandoning = continuation_->abandonContinuation(id, "record write failed");
    co_await abandoning;
    co_return;
  }

  auto judging = continuation_->judgeContinuation(id, snapshot.activity.speakerEverAudible);
  co_await judging;
  if (!self) co_return;
  // Plans are read only after judgeContinuation() has finished; a recording with a plan is not
  // marked as the last finished one.
  if (continuation_->continuationPlans().count(id) == 0) markLastFinishedRecording(id);

  sendStopTelemetry(*telemetry_, *run_, clock().date(), id, snapshot, outcome, m);
  if (liveRecordingReporter != nullptr) {
    liveRecordingReporter->reportStop(id, clock().date(), std::string(ostrel::rawValue(reason)), false,
                                      meta.linkedEvent, m);
  }
  const auto& plans = continuation_->continuationPlans();
  const auto planTarget = plans.count(id) ? std::optional<std::string>(plans.at(id)) : std::nullopt;
  // Saved partially after a full disk, or up to another write error: each is told as what
  // it is.
  StopSaveOutcome saveOutcome = outcome == "preserved" ? StopSaveOutcome::preserved : StopSaveOutcome::saved;
  // outcome is "preserved" for both kinds of partial save; this flag marks the one that did not go
  // through the full-disk branch.
  if (keptDespiteWriteError) saveOutcome = StopSaveOutcome::keptAfterWriteError;
  reportStop(id, meta.title, reason, saveOutcome, id, planTarget);
  // The write error wins over dropped frames: there is one last error to show, and lost frames are
  // mentioned only when writeErrorText is unset.
  if (writeErrorText) {
    // The recording is in the library up to the failure; the error's own text is for the log.
    recorderStopLog().error("recording " + id + " kept up to a write error: " + *writeErrorText);
    setLastError(std::string(kKeptAfterWriteErrorText));
  } else if (micResult.droppedFrames > 0) {
    setLastError("録音の一部が欠落した可能性があります（" + std::to_string(micResult.droppedFrames) + " フレーム）。");
  }

  speaker_->endSession(speaker, speakerFinished);
  startFinalizeTask(id, meta.title, writtenOffset.value_or(0));
  resetSessionState();
  // The phase stays finalizing until this line, so startFromRecordSuggestion(), which requires
  // idle, does nothing while a save is in progress.
  setPhase(RecorderPhase::idle);
}

}  // namespace ostrel
