#include "session/recorder/recording_road.h"

#include <memory>
#include <utility>

#include "library/stop_notification.h"
#include "platform/qt/task_handle.h"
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
#include "transcription/live/transcription_service.h"

// The road's hand-overs at the end of a recording: the stop's decision for the notification,
// the finishing task, and the reset of what the recording left in the parts.
namespace ostrel {

void RecordingRoad::reportStop(const std::string& recordingID, const std::string& title, StopReason reason,
                               StopSaveOutcome outcome, const std::optional<std::string>& openRecordingID,
                               const std::optional<std::string>& mergeTargetID) {
  lastStopOutcome_ = std::make_pair(recordingID, outcome);
  const auto decision = StopNotification::decide(reason, outcome, title, openRecordingID, mergeTargetID);
  if (!decision) return;
  if (decision->panelNotice) notices_.setStopNotice(decision->panelNotice);
  if (hooks_.onStopReported) hooks_.onStopReported(*decision, recordingID);
}

std::optional<StopSaveOutcome> RecordingRoad::stopOutcome(const std::string& recordingID) const {
  if (!lastStopOutcome_ || lastStopOutcome_->first != recordingID) return std::nullopt;
  return lastStopOutcome_->second;
}

void RecordingRoad::startFinalizeTask(const std::string& recordingID, const std::string& title,
                                      double speakerOffsetSeconds, bool recovered) {
  auto micTranscription = run_.handOverTranscription();
  auto speakerTranscription = speaker_.handOverTranscription();
  FinalizeHandOff handOff{recordingID, title, speakerOffsetSeconds, std::move(micTranscription),
                          std::move(speakerTranscription), recovered};
  if (finalizeHandler_) {
    finalizeHandler_(std::move(handOff));
    return;
  }
  // The services write into this recorder's live transcript: once the recorder has gone
  // (the task's token is cancelled with it), the task finishes nothing more.
  platform::spawn(&owner_, [handOff](platform::CancellationToken token) -> QCoro::Task<void> {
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

// Runs as the stop's last step before the phase goes back to idle. The continuation state
// (consumed by the verdict, set up again by the next start), the notes and terms of the last
// recording and the records of the last stop are left as they are.
void RecordingRoad::resetSessionState() {
  state_.setCurrentID(std::nullopt);
  // A stop that saved nothing lets the record go: its folder waits for the next launch or is gone.
  run_.reset();
  state_.setCurrentTitle(std::nullopt);
  linkage_.reset();
  continuation_.setDeclinedByUser(false);
  state_.setElapsed(0);
  meters_.reset();
  speaker_.setHasSpeaker(false);
  mute_.resetMuteState();
  state_.setMeetLeaveCountdown(std::nullopt);
  speaker_.reset();
  // The stop has flushed a pending debounced save of the meeting notes already.
  edits_.cancelMeetingNotesSave();
}

}  // namespace ostrel
