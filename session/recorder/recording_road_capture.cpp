/*
 * Turns what a microphone session reports during a recording into a stop, a notice or a
 * supervision event. The callbacks carry the id of the recording they were installed for, and both
 * failure handlers compare it with the recorder's current id and phase, so a late report from an
 * earlier session changes nothing. A lost capture first leaves its context and the meeting signals
 * with the run, then spawns the ordinary stop. A degraded microphone only clears its suspension
 * and shows a notice, and the recording goes on.
 */
#include "session/recorder/recording_road.h"

#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <variant>

#include "capture/mic_capture_session.h"
#include "capture/session/system_audio_capture_session.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/controllers/meet_leave_stop_controller.h"
#include "meetings/mic_usage_snapshot.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/mic_suspend_give_up_watch.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_hooks.h"
#include "session/recorder/recorder_observed_state.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"

namespace ostrel {
namespace {

const platform::log::Logger& stopLog() {
  static const platform::log::Logger log("RecordingStop");
  return log;
}

constexpr const char* kCaptureFailedNotice = "録音デバイスの切り替えに失敗したため録音を終了しました。";
constexpr const char* kMicDegradedNotice =
    "マイクが応答しなくなったため、マイクの録音を中断しました。停止すると、ここまでの録音は保存されます。";

}  // namespace

void RecordingRoad::installMicSessionCallbacks(MicCaptureSession& session, const std::string& recordingID) {
  // The QPointer turns null when the owner is destroyed, so the raw pointers each callback
  // captures are followed only after that check.
  QPointer<QObject> self(&owner_);
  // The road and the supervision live as long as the recorder.
  session.onCaptureUnavailable = [this, self, recordingID](const MicCaptureFailureContext& context) {
    if (self) handleCaptureUnavailable(recordingID, context);
  };
  session.onMicDegraded = [this, self, recordingID] {
    if (self) handleMicDegraded(recordingID);
  };
  session.onMicEvent = [supervision = &micSupervision_, self, recordingID](const MicEngineEvent& event) {
    if (self) supervision->handleMicEvent(recordingID, event);
  };
  session.onSystemSleepWake = [supervision = &micSupervision_, self, recordingID](bool willSleep) {
    if (self) supervision->handleSystemSleepWake(recordingID, willSleep);
  };
}

void RecordingRoad::handleCaptureUnavailable(const std::string& recordingID,
                                                 const MicCaptureFailureContext& context) {
  // Once a stop has moved the phase to finalizing, a second failure report for the same recording
  // ends in the log line below.
  if (state_.phase() == RecorderPhase::recording && state_.currentID() == recordingID) {
    stopForCaptureFailure(context, recordingID);
    return;
  }
  stopLog().debug("capture unavailable ignored (stale or already stopped) id=" + recordingID);
}

void RecordingRoad::stopForCaptureFailure(const MicCaptureFailureContext& context,
                                              const std::string& recordingID) {
  stopLog().error("capture unavailable; stopping recording id=" + recordingID);
  notices_.setSystemAudioNotice(std::string(kCaptureFailedNotice));

  CaptureFailureMeetingSignals signals;
  // The one synchronous scan on the main thread, once per stop.
  signals.browserMicActive = isBrowserMicActive(micSupervision_.scanInputBundleIDs());
  const auto& code = linkage_.currentMeetCode();
  signals.hasMeetingCode = code.has_value();
  // Without a meeting code there is nothing to look up, and the signal says not left.
  signals.leftMeet = code ? hasLeftMeet(*code) : false;
  // An expired controller leaves the signal at its default.
  if (auto controller = hooks_.meetLeaveStop.lock()) signals.meetLeaveCounting = controller->ladder().remainingValue.has_value();
  signals.startedAutomatically = micSupervision_.stallLedger().startedAutomatically;
  // Written before the stop task starts, so that the stop sees it.
  run_.noteCaptureFailure(context, signals);

  QPointer<QObject> self(&owner_);
  platform::spawn(&owner_, [this, self](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    // A stop from elsewhere may have got in first; this one then ends at the check in isRunning.
    auto stopping = stop(StopReason::captureFailure, std::nullopt);
    co_await stopping;
  });
}

void RecordingRoad::handleMicDegraded(const std::string& recordingID) {
  // The phase stays at recording, so the system-audio track runs on. When the stop comes,
  // decideOutcome may take that track's length if it is longer than the degraded microphone's.
  if (state_.phase() != RecorderPhase::recording || state_.currentID() != recordingID) return;
  stopLog().error("mic degraded (engine stuck); recording continues id=" + recordingID);
  micSupervision_.clearMicSuspension();
  notices_.setSystemAudioNotice(std::string(kMicDegradedNotice));
}

bool RecordingRoad::hasLeftMeet(const std::string& code) const {
  // No receiver and no entry for the code both count as not having left.
  if (!hooks_.captionReceiver) return false;
  const auto& left = hooks_.captionReceiver->presenceLedger().left;
  const auto found = left.find(code);
  return found != left.end() && found->second;
}

}  // namespace ostrel
