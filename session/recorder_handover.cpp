/*
 * Passes a recording's results on when it stops, and deals with an automatic stop that turns out
 * to have come too early. reportStop remembers the save outcome, which stopOutcome can answer
 * later, and forwards the stop decision to the notices and the callback. startFinalizeTask moves
 * both transcription services out of the recorder and has them finished elsewhere.
 */
#include <memory>

#include "backend/live_recording_reporter.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "library/model/recording_meta.h"
#include "meetings/meet_leave_stop_controller.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "session/continuation_detector.h"
#include "session/recorder_notices.h"
#include "session/recorder_telemetry.h"
#include "session/recorder_view_model.h"
#include "session/recording_run.h"
#include "session/speaker_channel.h"
#include "transcription/live/transcription_service.h"

// The recorder's hand-overs at the edges of a recording: telemetry, the stop decision, the
// finishing task, the document run and the continuation bookkeeping. They hold the least
// the road needs; the finishing pipeline and the continuation evaluation build on them.
namespace ostrel {
namespace {

constexpr double kLeaveSuppressionSeconds = 600;
constexpr const char* kLeaveSuppressedText =
    "直前の自動停止のため、退出検知による停止を一時的に無効にしています。";

}  // namespace

void RecorderViewModel::reportStop(const std::string& recordingID, const std::string& title, StopReason reason,
                                   StopSaveOutcome outcome, const std::optional<std::string>& openRecordingID,
                                   const std::optional<std::string>& mergeTargetID) {
  // Remembered before the decision, so stopOutcome also knows about stops that are not announced.
  // Only the latest stop is kept.
  lastStopOutcome_ = std::make_pair(recordingID, outcome);
  const auto decision = StopNotification::decide(reason, outcome, title, openRecordingID, mergeTargetID);
  if (!decision) return;
  if (decision->panelNotice) notices_->setStopNotice(decision->panelNotice);
  if (onStopReported) onStopReported(*decision, recordingID);
}

std::optional<StopSaveOutcome> RecorderViewModel::stopOutcome(const std::string& recordingID) const {
  if (!lastStopOutcome_ || lastStopOutcome_->first != recordingID) return std::nullopt;
  return lastStopOutcome_->second;
}

void RecorderViewModel::startFinalizeTask(const std::string& recordingID, const std::string& title,
                                          double speakerOffsetSeconds) {
  // Both services leave the recorder whichever way they are finished. Either may be null, which
  // the task below checks.
  auto micTranscription = run_->handOverTranscription();
  auto speakerTranscription = speaker_->handOverTranscription();
  FinalizeHandOff handOff{recordingID, title, speakerOffsetSeconds, std::move(micTranscription),
                          std::move(speakerTranscription)};
  // An installed handler takes over the whole hand-off, and the task below is not started.
  if (finalizeHandler) {
    finalizeHandler(std::move(handOff));
    return;
  }
  // The services write into this recorder's live transcript: once the recorder has gone
  // (the task's token is cancelled with it), the task finishes nothing more.
  platform::spawn(this, [handOff](platform::CancellationToken token) -> QCoro::Task<void> {
    if (handOff.micTranscription) {
      auto finishing = handOff.micTranscription->finish();
      co_await finishing;
      if (token.isCancelled()) co_return;
    }
    if (handOff.speakerTranscription) {
      auto finishing = handOff.speakerTranscription->finish();
      co_await finishing;
    }
  });
}


// Acts when a recording starts in the same meeting as one that was stopped automatically, which
// suggests that the earlier stop was wrong.
void RecorderViewModel::suppressMeetLeaveAfterAutoStop(const ContinuationCandidate& candidate,
                                                       platform::Date startedAt) {
  if (!candidate.meetCodeMatches || !candidate.meetMeetingCode) return;
  const auto meta = readRecordingMeta(candidate.recordingID);
  if (!meta || !meta->stopReason) return;
  // Only the two automatic stop reasons count; after any other stop, leave detection stays as it
  // is.
  if (*meta->stopReason != "awayAutoStop" && *meta->stopReason != "meetLeave") return;
  if (auto controller = meetLeaveStop.lock()) {
    // Counted from the new start: if the old recording ended at 10:00:00 and this one starts at
    // 10:00:40, suppression lasts until 10:10:40 and the telemetry reports a gap of 40 seconds.
    controller->armLeaveSuppression(*candidate.meetMeetingCode, startedAt.addingSeconds(kLeaveSuppressionSeconds));
  }
  notices_->setAutoStopNotice(std::string(kLeaveSuppressedText));
  telemetry_->sendStopFalsePositive(candidate.recordingID, candidate.meetMeetingCode, *meta->stopReason,
                                 startedAt.secondsSince(candidate.endedAt));
}

}  // namespace ostrel
