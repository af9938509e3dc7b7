#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "capture/mic_capture_failure_context.h"
#include "capture/mic_only_suspension_clock.h"
#include "capture/mic_stall_ledger.h"
#include "diagnostics/core/browser_mic_history.h"
#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"

namespace ostrel {

struct MicEngineEvent;

// The supervision of the running recording's microphone: its suspensions and the watch that
// gives up on one, the ledger of its stalls, sleeps and resumes for the stop's report, and the
// probe whether a browser holds the microphone. Main thread.
class MicSupervision : public QObject {
  Q_OBJECT

 public:
  // What the supervision reads of the recording in progress.
  struct Recording {
    // Whether a recording is running (not idle, not finalizing).
    std::function<bool()> isRecording;
    std::function<const std::optional<std::string>&()> currentID;
    // Whether system audio is recorded or awaited by its start gate.
    std::function<bool()> capturesSystemAudio;
    // Shows, or with none clears, the notice of a suspended microphone.
    std::function<void(std::optional<std::string>)> showSuspendedNotice;
    // Stops the recording for a microphone that did not come back.
    std::function<void(const MicCaptureFailureContext& context, const std::string& recordingID)> giveUp;
  };

  MicSupervision(platform::Clock& clock, Recording recording, QObject* parent = nullptr);
  ~MicSupervision() override;

  // A report of the microphone engine of `recordingID`; nothing unless it is the current one.
  void handleMicEvent(const std::string& recordingID, const MicEngineEvent& event);
  void handleSystemSleepWake(const std::string& recordingID, bool willSleep);
  void updateMicOnlySuspensionClock();
  void scheduleMicSuspendGiveUp(const std::string& recordingID);
  // Ends the suspension episode: notice, start, give-up watch and last failure.
  void clearMicSuspension();
  // A new recording's supervision: no suspension, stall, browser history or probe.
  void reset();
  // What the stop reports of the microphone's supervision.
  struct StopReport {
    MicStallLedger stall;
    BrowserMicHistory browserMic;
  };
  // The stop closes the supervision: the stall ledger closed now, the browser history, and
  // no give-up watch any more.
  StopReport closeForStop();
  // The recording started: its stall ledger counts from here; `automatic` for an automatic start.
  void beginRecording(bool automatic);
  void probeBrowserMic(double audioSeconds);
  // Identifiers of the processes capturing audio input now, scanned on the calling thread.
  std::set<std::string> scanInputBundleIDs() const;

  // ---- What the supervision holds of the recording in progress.
  const MicStallLedger& stallLedger() const { return micStallLedger_; }
  const BrowserMicHistory& browserMicHistory() const { return browserMicHistory_; }
  // The uptime at which the current suspension episode began; none while the microphone runs.
  const std::optional<double>& suspendedSince() const { return micSuspendedSince_; }
  const std::optional<MicCaptureFailureContext>& lastSuspendFailure() const { return lastMicSuspendFailure_; }
  // How long nothing at all was captured while the microphone was suspended.
  const MicOnlySuspensionClock& micOnlySuspensionClock() const { return micOnlySuspensionClock_; }
  // The watch that gives up on the current suspension; none when no episode is watched.
  const std::optional<platform::TaskHandle>& giveUpWatch() const { return micSuspendGiveUpTask_; }
  bool onsetProbeInFlight() const { return onsetProbeInFlight_; }

  // Identifiers of the processes capturing audio input now; none set scans the sound server.
  // Replaced by tests and benchmarks that stand in for the sound server.
  std::function<std::set<std::string>()> inputBundleIDsScan;

 private:
  bool isCurrent(const std::string& recordingID) const;

  platform::Clock& clock_;
  Recording recording_;
  MicStallLedger micStallLedger_;
  BrowserMicHistory browserMicHistory_;
  std::optional<double> micSuspendedSince_;
  MicOnlySuspensionClock micOnlySuspensionClock_;
  bool browserMicProbeInFlight_ = false;
  bool onsetProbeInFlight_ = false;
  std::optional<platform::TaskHandle> micSuspendGiveUpTask_;
  std::optional<MicCaptureFailureContext> lastMicSuspendFailure_;
};

}  // namespace ostrel
