/*
 * Follows the microphone through one recording, writing stalls, suspensions, recovery attempts and
 * resumes into a ledger that is handed over when the recording stops. A suspension also puts up a
 * notice and starts a watch that can give up on the recording, driven by a clock that runs only
 * while system audio is not captured either. Scans of the programs using the microphone run on a
 * background pool, and their results are dropped if the recording has changed meanwhile.
 * beginRecording opens a fresh ledger, closeForStop takes the report, and reset clears what is
 * left, so the report must be taken before the reset.
 */
#include "session/recorder/mic_supervision.h"

#include <QPointer>

#include <cstdio>
#include <variant>
#include <vector>

#include "capture/mic_engine_event.h"
#include "capture/session/system_audio_capture_session.h"
#include "meetings/mic_usage_snapshot.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "session/recorder/mic_suspend_give_up_watch.h"

namespace ostrel {
namespace {

const platform::log::Logger& supervisionLog() {
  static const platform::log::Logger log("RecordingStop");
  return log;
}

constexpr const char* kMicSuspendedNotice = "マイクの音声が途切れています（復旧を試行中）";

// Gives "a,b" for two identifiers and an empty text for none.
std::string joinedIdentifiers(const std::set<std::string>& identifiers) {
  std::string joined;
  for (const auto& identifier : identifiers) {  // a set is already in ascending order
    if (!joined.empty()) joined += ",";
    joined += identifier;
  }
  return joined;
}

}  // namespace

MicSupervision::MicSupervision(platform::Clock& clock, Recording recording, QObject* parent)
    : QObject(parent), clock_(clock), recording_(std::move(recording)) {}

MicSupervision::~MicSupervision() = default;

// Both tests matter: the first rejects events after recording has ended, the second a late event
// of an earlier recording.
bool MicSupervision::isCurrent(const std::string& recordingID) const {
  return recording_.isRecording() && recording_.currentID() == recordingID;
}

std::set<std::string> MicSupervision::scanInputBundleIDs() const {
  if (inputBundleIDsScan) return inputBundleIDsScan();
  return MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs;
}

void MicSupervision::handleMicEvent(const std::string& recordingID, const MicEngineEvent& event) {
  if (!isCurrent(recordingID)) return;

  if (const auto* stall = std::get_if<MicEngineEvent::StallOnset>(&event.value)) {
    // Copied out, since the event is only a reference and the probe finishes after this call.
    const MicStallOnset onset = stall->onset;
    if (onsetProbeInFlight_) {
      // One probe at a time: a second onset meanwhile is kept without browser information.
      micStallLedger_.recordOnset(onset.audioSeconds, onset.wallMs, false, {});
      return;
    }
    // Raised before the task is spawned, so an onset arriving right behind this one takes the
    // short path above.
    onsetProbeInFlight_ = true;
    QPointer<MicSupervision> self(this);
    platform::spawn(this, [self, recordingID, onset](platform::CancellationToken) -> QCoro::Task<void> {
      if (!self) co_return;
      auto scanning = platform::runOn(platform::ThreadPool::background(),
                                      [scan = self->inputBundleIDsScan] {
                                        return scan ? scan() : MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs;
                                      });
      const std::set<std::string> identifiers = co_await scanning;
      if (!self) co_return;
      // Lowered before the recording is compared; otherwise a probe that outlived its recording
      // would leave the flag up and later onsets would get no browser information.
      self->onsetProbeInFlight_ = false;
      if (self->recording_.currentID() != recordingID) co_return;
      const bool active = isBrowserMicActive(identifiers);
      // The ledger gets the times of the onset itself, not of the scan's end, so a slow scan does
      // not shift the entry.
      self->micStallLedger_.recordOnset(onset.audioSeconds, onset.wallMs, active,
                                       std::vector<std::string>(identifiers.begin(), identifiers.end()));
      char seconds[64];
      std::snprintf(seconds, sizeof seconds, "%f", onset.audioSeconds);
      supervisionLog().error("mic supply stall onset id=" + recordingID + " audioSeconds=" + seconds +
                             " browserMic=" + (active ? "true" : "false") + " inputs=" + joinedIdentifiers(identifiers));
    });
    return;
  }

  if (const auto* suspended = std::get_if<MicEngineEvent::Suspended>(&event.value)) {
    micStallLedger_.recordSuspended(suspended->context, suspended->uptime);
    lastMicSuspendFailure_ = suspended->context;
    // Repeated suspensions keep the first time, while the failure above is replaced by the latest,
    // which is the one a give-up reports.
    if (!micSuspendedSince_) micSuspendedSince_ = suspended->uptime;
    recording_.showSuspendedNotice(std::string(kMicSuspendedNotice));
    supervisionLog().error("mic suspended; recording continues id=" + recordingID +
                           " reason=" + std::string(ostrel::rawValue(suspended->context.reason)));
    updateMicOnlySuspensionClock();
    // Each suspension event replaces the watch, but the suspension clock is left alone, so a
    // restart does not itself set back the time already counted.
    scheduleMicSuspendGiveUp(recordingID);
    return;
  }

  if (const auto* attempt = std::get_if<MicEngineEvent::Attempt>(&event.value)) {
    micStallLedger_.recordAttempt(attempt->attempt);
    return;
  }

  if (const auto* resumed = std::get_if<MicEngineEvent::Resumed>(&event.value)) {
    micStallLedger_.recordResume(resumed->info);
    char filled[64];
    std::snprintf(filled, sizeof filled, "%f", resumed->info.filledSeconds);
    supervisionLog().notice("mic resumed id=" + recordingID + " attempts=" + std::to_string(resumed->info.attempts) +
                            " filled=" + filled + "s");
    // The order counts: the clock update reads micSuspendedSince_, and called before the clearing
    // it would still see a suspension and keep the clock running.
    clearMicSuspension();
    updateMicOnlySuspensionClock();
    return;
  }
  // A suspension for system sleep is the sleep's own business.
}

void MicSupervision::handleSystemSleepWake(const std::string& recordingID, bool willSleep) {
  if (!isCurrent(recordingID)) return;
  if (willSleep) micStallLedger_.beginSleep(clock_.date());
  else micStallLedger_.endSleep(clock_.date());
}

// Called on suspension and resume, and also by the watch, because system audio can come or go
// without any microphone event.
void MicSupervision::updateMicOnlySuspensionClock() {
  // Runs only while nothing at all is captured: no system audio recorded or awaited.
  const bool suspended = micSuspendedSince_.has_value() && !recording_.capturesSystemAudio();
  micOnlySuspensionClock_.update(suspended, clock_.uptimeSeconds());
}

void MicSupervision::scheduleMicSuspendGiveUp(const std::string& recordingID) {
  // Only one watch may be active, or two could give up on the same recording.
  if (micSuspendGiveUpTask_) micSuspendGiveUpTask_->cancel();
  QPointer<MicSupervision> self(this);
  MicSuspendGiveUpWatch::Hooks hooks;
  // Turns false when the object is gone, the recording has changed or ended, or the microphone has
  // resumed.
  hooks.stillSuspended = [self, recordingID] {
    return self && self->isCurrent(recordingID) && self->micSuspendedSince_.has_value() &&
           self->lastMicSuspendFailure_.has_value();
  };
  hooks.updateClock = [self] {
    if (self) self->updateMicOnlySuspensionClock();
  };
  hooks.suspendedSeconds = [self] {
    // Measured against the same uptime clock that feeds the updates; mixing in calendar time would
    // distort the length.
    return self ? self->micOnlySuspensionClock_.suspendedSeconds(self->clock_.uptimeSeconds()) : 0.0;
  };
  hooks.giveUp = [self, recordingID] {
    if (!self || !self->lastMicSuspendFailure_) return;
    // Copied first, because giving up may lead back into a reset that clears the field.
    const MicCaptureFailureContext context = *self->lastMicSuspendFailure_;
    self->recording_.giveUp(context, recordingID);
  };
  micSuspendGiveUpTask_ = MicSuspendGiveUpWatch::start(this, clock_, std::move(hooks));
}

// Closes the ledger on both clocks, as suspensions are noted in uptime and sleeps by date. The
// notice and the suspension fields stay as they are until reset.
MicSupervision::StopReport MicSupervision::closeForStop() {
  StopReport report{micStallLedger_.close(clock_.uptimeSeconds(), clock_.date()), browserMicHistory_};
  if (micSuspendGiveUpTask_) micSuspendGiveUpTask_->cancel();
  micSuspendGiveUpTask_.reset();
  return report;
}

// Replaces only the ledger; the browser history, suspension and probe flags are left to reset.
void MicSupervision::beginRecording(bool automatic) { micStallLedger_ = MicStallLedger(automatic); }

void MicSupervision::reset() {
  micStallLedger_ = MicStallLedger{};
  browserMicHistory_ = BrowserMicHistory{};
  // Also takes down the notice and cancels the watch, so neither lasts into the next recording.
  clearMicSuspension();
  micOnlySuspensionClock_ = MicOnlySuspensionClock{};
  browserMicProbeInFlight_ = false;
  onsetProbeInFlight_ = false;
}

void MicSupervision::clearMicSuspension() {
  recording_.showSuspendedNotice(std::nullopt);
  micSuspendedSince_.reset();
  if (micSuspendGiveUpTask_) micSuspendGiveUpTask_->cancel();
  micSuspendGiveUpTask_.reset();
  // With this empty, the watch's giveUp hook returns without doing anything, even if it is still
  // reached.
  lastMicSuspendFailure_.reset();
}

// A call during a running probe is dropped, not queued. The position is the caller's, so the
// history entry carries the moment of asking, not the end of the scan.
void MicSupervision::probeBrowserMic(double audioSeconds) {
  if (!recording_.isRecording() || browserMicProbeInFlight_) return;
  browserMicProbeInFlight_ = true;
  QPointer<MicSupervision> self(this);
  platform::spawn(this, [self, recordingID = recording_.currentID(), audioSeconds](platform::CancellationToken)
                            -> QCoro::Task<void> {
    if (!self) co_return;
    auto scanning = platform::runOn(platform::ThreadPool::background(), [scan = self->inputBundleIDsScan] {
      return scan ? scan() : MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs;
    });
    const std::set<std::string> identifiers = co_await scanning;
    if (!self) co_return;
    // Lowered ahead of the checks below, so that a discarded result still lets the next probe
    // start.
    self->browserMicProbeInFlight_ = false;
    if (!self->recording_.isRecording() || self->recording_.currentID() != recordingID) co_return;
    const bool active = isBrowserMicActive(identifiers);
    // A line is logged only when the history reports the observation as worth noting, which keeps
    // repeated probes from filling the log.
    if (!self->browserMicHistory_.observe(active, audioSeconds)) co_return;
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", audioSeconds);
    supervisionLog().notice(std::string("browser mic ") + (active ? "active" : "inactive") + " at " + seconds +
                            "s inputs=" + joinedIdentifiers(identifiers));
  });
}

}  // namespace ostrel
