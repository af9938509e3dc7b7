#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <variant>

#include "capture/mic_capture_session.h"
#include "capture/session/system_audio_capture_session.h"
#include "meetings/controllers/meet_leave_stop_controller.h"
#include "meetings/mic_usage_snapshot.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "session/mic_suspend_give_up_watch.h"
#include "session/recorder_view_model.h"

namespace ostrel {
namespace {

const platform::log::Logger& stopLog() {
  static const platform::log::Logger log("RecordingStop");
  return log;
}

constexpr const char* kCaptureFailedNotice = "録音デバイスの切り替えに失敗したため録音を終了しました。";
constexpr const char* kMicDegradedNotice =
    "マイクが応答しなくなったため、マイクの録音を中断しました。停止すると、ここまでの録音は保存されます。";
constexpr const char* kMicSuspendedNotice = "マイクの音声が途切れています（復旧を試行中）";

std::string joinedSorted(const std::set<std::string>& identifiers) {
  std::string joined;
  for (const auto& identifier : identifiers) {  // a set is already in ascending order
    if (!joined.empty()) joined += ",";
    joined += identifier;
  }
  return joined;
}

}  // namespace

std::set<std::string> RecorderViewModel::scanInputBundleIDs() const {
  if (inputBundleIDsScan) return inputBundleIDsScan();
  return MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs;
}

void RecorderViewModel::installMicSessionCallbacks(MicCaptureSession& session, const std::string& recordingID) {
  QPointer<RecorderViewModel> self(this);
  session.onCaptureUnavailable = [self, recordingID](const MicCaptureFailureContext& context) {
    if (self) self->handleCaptureUnavailable(recordingID, context);
  };
  session.onMicDegraded = [self, recordingID] {
    if (self) self->handleMicDegraded(recordingID);
  };
  session.onMicEvent = [self, recordingID](const MicEngineEvent& event) {
    if (self) self->handleMicEvent(recordingID, event);
  };
  session.onSystemSleepWake = [self, recordingID](bool willSleep) {
    if (self) self->handleSystemSleepWake(recordingID, willSleep);
  };
}

void RecorderViewModel::handleCaptureUnavailable(const std::string& recordingID,
                                                 const MicCaptureFailureContext& context) {
  if (phase_ == RecorderPhase::recording && currentID_ == recordingID) {
    stopForCaptureFailure(context, recordingID);
    return;
  }
  stopLog().debug("capture unavailable ignored (stale or already stopped) id=" + recordingID);
}

void RecorderViewModel::stopForCaptureFailure(const MicCaptureFailureContext& context,
                                              const std::string& recordingID) {
  stopLog().error("capture unavailable; stopping recording id=" + recordingID);
  setSystemAudioNotice(std::string(kCaptureFailedNotice));

  CaptureFailureMeetingSignals signals;
  // The one synchronous scan on the main thread, once per stop.
  signals.browserMicActive = isBrowserMicActive(scanInputBundleIDs());
  signals.hasMeetingCode = currentMeetCode_.has_value();
  signals.leftMeet = currentMeetCode_ ? hasLeftMeet(*currentMeetCode_) : false;
  if (auto controller = meetLeaveStop.lock()) signals.meetLeaveCounting = controller->ladder().remainingValue.has_value();
  signals.startedAutomatically = micStallLedger.startedAutomatically;
  // Written before the stop task starts, so that the stop sees it.
  pendingCaptureFailure = PendingCaptureFailure{context, signals};

  QPointer<RecorderViewModel> self(this);
  platform::spawn(this, [self](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto stopping = self->stop(StopReason::captureFailure, std::nullopt);
    co_await stopping;
  });
}

void RecorderViewModel::handleMicDegraded(const std::string& recordingID) {
  if (phase_ != RecorderPhase::recording || currentID_ != recordingID) return;
  stopLog().error("mic degraded (engine stuck); recording continues id=" + recordingID);
  clearMicSuspension();
  setSystemAudioNotice(std::string(kMicDegradedNotice));
}

void RecorderViewModel::handleMicEvent(const std::string& recordingID, const MicEngineEvent& event) {
  if (phase_ != RecorderPhase::recording || currentID_ != recordingID) return;

  if (const auto* stall = std::get_if<MicEngineEvent::StallOnset>(&event.value)) {
    const MicStallOnset onset = stall->onset;
    if (onsetProbeInFlight) {
      // One probe at a time: a second onset meanwhile is kept without browser information.
      micStallLedger.recordOnset(onset.audioSeconds, onset.wallMs, false, {});
      return;
    }
    onsetProbeInFlight = true;
    QPointer<RecorderViewModel> self(this);
    platform::spawn(this, [self, recordingID, onset](platform::CancellationToken) -> QCoro::Task<void> {
      if (!self) co_return;
      auto scanning = platform::runOn(platform::ThreadPool::background(),
                                      [scan = self->inputBundleIDsScan] {
                                        return scan ? scan() : MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs;
                                      });
      const std::set<std::string> identifiers = co_await scanning;
      if (!self) co_return;
      self->onsetProbeInFlight = false;
      if (self->currentID_ != recordingID) co_return;
      const bool active = isBrowserMicActive(identifiers);
      self->micStallLedger.recordOnset(onset.audioSeconds, onset.wallMs, active,
                                       std::vector<std::string>(identifiers.begin(), identifiers.end()));
      char seconds[64];
      std::snprintf(seconds, sizeof seconds, "%f", onset.audioSeconds);
      stopLog().error("mic supply stall onset id=" + recordingID + " audioSeconds=" + seconds +
                      " browserMic=" + (active ? "true" : "false") + " inputs=" + joinedSorted(identifiers));
    });
    return;
  }

  if (const auto* suspended = std::get_if<MicEngineEvent::Suspended>(&event.value)) {
    micStallLedger.recordSuspended(suspended->context, suspended->uptime);
    lastMicSuspendFailure = suspended->context;
    if (!micSuspendedSince) micSuspendedSince = suspended->uptime;
    setMicSuspendedNotice(std::string(kMicSuspendedNotice));
    stopLog().error("mic suspended; recording continues id=" + recordingID +
                    " reason=" + std::string(ostrel::rawValue(suspended->context.reason)));
    updateMicOnlySuspensionClock();
    scheduleMicSuspendGiveUp(recordingID);
    return;
  }

  if (const auto* attempt = std::get_if<MicEngineEvent::Attempt>(&event.value)) {
    micStallLedger.recordAttempt(attempt->attempt);
    return;
  }

  if (const auto* resumed = std::get_if<MicEngineEvent::Resumed>(&event.value)) {
    micStallLedger.recordResume(resumed->info);
    char filled[64];
    std::snprintf(filled, sizeof filled, "%f", resumed->info.filledSeconds);
    stopLog().notice("mic resumed id=" + recordingID + " attempts=" + std::to_string(resumed->info.attempts) +
                     " filled=" + filled + "s");
    clearMicSuspension();
    updateMicOnlySuspensionClock();
    return;
  }
  // A suspension for system sleep is the sleep's own business.
}

void RecorderViewModel::handleSystemSleepWake(const std::string& recordingID, bool willSleep) {
  if (phase_ != RecorderPhase::recording || currentID_ != recordingID) return;
  if (willSleep) micStallLedger.beginSleep(clock().date());
  else micStallLedger.endSleep(clock().date());
}

void RecorderViewModel::updateMicOnlySuspensionClock() {
  // Runs only while nothing at all is captured: no system audio recorded or awaited.
  const bool suspended =
      micSuspendedSince.has_value() && !speaker_.hasSpeaker() && !speaker_.systemAudioStartGateTask.has_value();
  micOnlySuspensionClock.update(suspended, clock().uptimeSeconds());
}

void RecorderViewModel::scheduleMicSuspendGiveUp(const std::string& recordingID) {
  if (micSuspendGiveUpTask) micSuspendGiveUpTask->cancel();
  QPointer<RecorderViewModel> self(this);
  MicSuspendGiveUpWatch::Hooks hooks;
  hooks.stillSuspended = [self, recordingID] {
    return self && self->phase_ == RecorderPhase::recording && self->currentID_ == recordingID &&
           self->micSuspendedSince.has_value() && self->lastMicSuspendFailure.has_value();
  };
  hooks.updateClock = [self] {
    if (self) self->updateMicOnlySuspensionClock();
  };
  hooks.suspendedSeconds = [self] {
    return self ? self->micOnlySuspensionClock.suspendedSeconds(self->clock().uptimeSeconds()) : 0.0;
  };
  hooks.giveUp = [self, recordingID] {
    if (!self || !self->lastMicSuspendFailure) return;
    const MicCaptureFailureContext context = *self->lastMicSuspendFailure;
    self->stopForCaptureFailure(context, recordingID);
  };
  micSuspendGiveUpTask = MicSuspendGiveUpWatch::start(this, clock(), std::move(hooks));
}

void RecorderViewModel::clearMicSuspension() {
  setMicSuspendedNotice(std::nullopt);
  micSuspendedSince.reset();
  if (micSuspendGiveUpTask) micSuspendGiveUpTask->cancel();
  micSuspendGiveUpTask.reset();
  lastMicSuspendFailure.reset();
}

void RecorderViewModel::probeBrowserMic(double audioSeconds) {
  if (phase_ != RecorderPhase::recording || browserMicProbeInFlight) return;
  browserMicProbeInFlight = true;
  QPointer<RecorderViewModel> self(this);
  platform::spawn(this, [self, recordingID = currentID_, audioSeconds](platform::CancellationToken)
                            -> QCoro::Task<void> {
    if (!self) co_return;
    auto scanning = platform::runOn(platform::ThreadPool::background(), [scan = self->inputBundleIDsScan] {
      return scan ? scan() : MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs;
    });
    const std::set<std::string> identifiers = co_await scanning;
    if (!self) co_return;
    self->browserMicProbeInFlight = false;
    if (self->phase_ != RecorderPhase::recording || self->currentID_ != recordingID) co_return;
    const bool active = isBrowserMicActive(identifiers);
    if (!self->browserMicHistory.observe(active, audioSeconds)) co_return;
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", audioSeconds);
    stopLog().notice(std::string("browser mic ") + (active ? "active" : "inactive") + " at " + seconds +
                     "s inputs=" + joinedSorted(identifiers));
  });
}

bool RecorderViewModel::hasLeftMeet(const std::string& code) const {
  if (!captionReceiver) return false;
  const auto& left = captionReceiver->presenceLedger().left;
  const auto found = left.find(code);
  return found != left.end() && found->second;
}

}  // namespace ostrel
