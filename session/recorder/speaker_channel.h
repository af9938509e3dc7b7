#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/qt/task_handle.h"
#include "transcription/speaker_capture_status.h"

namespace platform::media {
struct AudioFormat;
}

namespace ostrel {

class AudioObserver;
class HangWatcher;
class MicCaptureSession;
class MicSleepWakeSource;
class MuteControl;
class ReferenceAEC;
class SpeakerSignalObserver;
class SystemAudioCaptureSession;
class TranscriptionService;

// What reported a screen-capture problem; only a wake is no fault.
enum class MonitorRecoveryTrigger { supplyStall, streamStopped, wake };
// Why the speaker's source is restarted: it selects the counters, the stamp and the notice.
enum class SpeakerBounceCause { monitorFault, monitorWake, soundServerStall, tapStreamLoss };

// The running recording's system-audio channel: its capture session and live transcription,
// the start gate that waits for a browser to take the microphone, the restarts of a source
// that stalled, stopped or hung within their cooldowns and limits, and the drop to the
// microphone alone when a restart is not possible. Main thread.
//
// `hasSpeaker` is observed: a getter, a setter that notifies on a real change and
// `hasSpeakerChanged`. The road reads the rest through the getters below; its public fields
// are the hooks that stand in for the system.
class SpeakerChannel : public QObject {
  Q_OBJECT

 public:
  // What the channel reads of the recording in progress.
  struct Recording {
    // Whether `recordingID` is the recording running now (not idle, not finalizing).
    std::function<bool(const std::string& recordingID)> isCurrent;
    std::function<std::shared_ptr<MicCaptureSession>()> micSession;
    std::function<std::shared_ptr<ReferenceAEC>()> referenceAEC;
    // The recording's audio position as the last activity snapshot saw it.
    std::function<double()> audioSeconds;
    // Shows, or with none clears, the system-audio notice.
    std::function<void(std::optional<std::string>)> showNotice;
    // The system-audio pipeline's observers; hands out the service and the signal observer.
    std::function<std::vector<std::shared_ptr<AudioObserver>>(
        const platform::media::AudioFormat& format, std::weak_ptr<SystemAudioCaptureSession> speakerSession,
        std::shared_ptr<ReferenceAEC> referenceAEC, std::shared_ptr<TranscriptionService>& serviceOut,
        std::shared_ptr<SpeakerSignalObserver>& signalObserverOut)>
        makeTranscription;
    // System sleep and wake as the screen-capture observers see them; none observes nothing.
    std::function<std::shared_ptr<MicSleepWakeSource>()> sleepWake;
  };

  // `browserMicActive` tells whether a browser is capturing the microphone.
  SpeakerChannel(platform::Clock& clock, MuteControl& mute, Recording recording,
                 std::function<bool()> browserMicActive, QObject* parent = nullptr);
  ~SpeakerChannel() override;

  // Whether the recording captures system audio now.
  bool hasSpeaker() const { return hasSpeaker_; }
  void setHasSpeaker(bool value);

  // ---- Start (speaker_channel.cpp).
  QCoro::Task<void> startSystemAudio(std::string recordingID);
  // Shows the wait notice and starts system audio once a browser has taken the microphone,
  // after at most 120 checks 1 s apart.
  void gateSystemAudioStart(const std::string& recordingID);
  QCoro::Task<void> openSystemAudioGate(std::string recordingID);
  // Cancels a start gate that still waits.
  void cancelStartGate();
  // Stops and drops a session that is not kept; one whose drain does not end in 2 s is leaked.
  QCoro::Task<void> discardSpeakerSession(std::shared_ptr<SystemAudioCaptureSession> session,
                                          std::shared_ptr<TranscriptionService> transcription);
  void releaseSpeakerTranscription();
  void releaseSpeakerCapture(std::shared_ptr<SystemAudioCaptureSession> session, std::optional<bool> finishTimedOut);
  // A new recording's channel: no capture status, no bounce yet, no count.
  void beginRecording();
  // Cancels the prepare task and hands the speaker's transcription service over.
  std::shared_ptr<TranscriptionService> handOverTranscription();
  // The stop is done with `session`: one whose drain did not end releases its transcription
  // and is kept for good.
  void endSession(std::shared_ptr<SystemAudioCaptureSession> session, bool drained);
  // The stop takes the channel down: no start gate, hang watcher or supply watch any more.
  void closeForStop();
  // What the stop reports of the system-audio signal: the observer's closed window, the
  // track's offset and what the ring and the transcription dropped; `drainedRingDropped` is the
  // ring's count of a session whose drain ended, else a channel dropped earlier tells its own.
  SpeakerSignalReport signalReport(double trackOffsetSeconds, std::optional<std::uint64_t> drainedRingDropped) const;
  // The system-audio track's offset once its source and the microphone's anchor both have a
  // time, the first time only in a recording; none before and after.
  std::optional<double> takeEarlyOffset();
  // Back to rest after a recording: no gate, watchers, bounces or degraded-channel facts.
  void reset();

  // ---- Recovery and its fault watchers (speaker_channel_watch.cpp).
  // Drops the speaker channel of the running recording: the first loss and its position are
  // kept, the notice shown, the watchers and the speaker transcription released. The session
  // itself is not stopped here. Nothing unless `session` is the recording's current one.
  void markSpeakerLost(const std::string& recordingID, std::shared_ptr<SystemAudioCaptureSession> session,
                       SpeakerCaptureStatus::Loss loss, const std::string& notice);
  // A reported screen-capture problem: bounce within the 10 s cooldown and the limit of ten
  // fault bounces, after which a fault degrades the channel (a wake never does).
  QCoro::Task<void> recoverMonitorSource(std::string recordingID, std::string reason, MonitorRecoveryTrigger trigger);
  // A hang of the sound service: at most five bounces, 30 s apart; later hangs are only logged.
  QCoro::Task<void> handleSoundServiceHang(std::string recordingID);
  // The sink-monitor tap's stream died (its sink removed, the server restarted): bounce at
  // once onto the server's monitor, at most five times in a recording, then mic-only.
  QCoro::Task<void> handleTapStreamStopped(std::string recordingID);
  // True when capture resumed and the session is still the recording's speaker session.
  QCoro::Task<bool> bounceSpeaker(std::string recordingID, std::shared_ptr<SystemAudioCaptureSession> session,
                                  std::string reason, SpeakerBounceCause cause);
  // Marks the channel lost, then stops and releases the session; the recording goes on with
  // the microphone.
  QCoro::Task<void> degradeSpeakerToMicOnly(std::string recordingID, std::shared_ptr<SystemAudioCaptureSession> session,
                                            SpeakerCaptureStatus::Loss loss, std::string notice);
  void startHangWatcher(const std::string& recordingID);
  // Checks the screen-capture supply every second while `session` is the speaker session.
  void startMonitorSupplyWatch(const std::string& recordingID, std::shared_ptr<SystemAudioCaptureSession> session);
  QCoro::Task<void> runMonitorSupplyWatch(std::string recordingID, std::shared_ptr<SystemAudioCaptureSession> session,
                                        platform::CancellationToken token);
  void installMonitorSleepWakeObservers(const std::string& recordingID);
  void handleSystemSleepDuringMonitorCapture(const std::string& recordingID);
  void handleSystemWakeDuringMonitorCapture(const std::string& recordingID);
  QCoro::Task<void> handleMonitorStreamStopped(std::string recordingID);
  // Ends the supply watch and removes the sleep and wake observers.
  void stopMonitorWatch();
  void stopHangWatcher();

  // ---- What the channel reads of the system (replaceable in tests).
  // An empty system-audio session of a new recording.
  std::function<std::shared_ptr<SystemAudioCaptureSession>()> makeSystemAudioSession;
  // Whether a browser is capturing the microphone.
  std::function<bool()> browserMicActive;
  // The watcher for hangs of the sound service; none uses one that never reports.
  std::function<std::shared_ptr<HangWatcher>()> makeHangWatcher;

  // ---- What the road reads of the channel.
  const SpeakerCaptureStatus& captureStatus() const { return state_.speakerCaptureStatus; }
  const std::shared_ptr<SystemAudioCaptureSession>& session() const { return state_.speakerSession; }
  const std::shared_ptr<TranscriptionService>& transcription() const { return state_.speakerTranscription; }
  // The system-audio track's offset from the microphone as a channel dropped in the middle of
  // the recording left it for the stop.
  const std::optional<double>& degradedOffset() const { return state_.degradedSpeakerOffset; }
  // Whether the start waits for a browser to take the microphone before it starts system audio.
  bool isGatedAtStart() const { return state_.systemAudioStartGateTask.has_value(); }
  // The recording has no system audio from its start: screen recording is not allowed.
  void disableAtStart() { state_.speakerCaptureStatus.start = SpeakerCaptureStatus::Start::disabled; }

 Q_SIGNALS:
  void hasSpeakerChanged();

 private:
  friend struct SpeakerChannelTestAccess;

  // What the channel holds of the running recording.
  struct State {
    SpeakerCaptureStatus speakerCaptureStatus;
    std::shared_ptr<SystemAudioCaptureSession> speakerSession;
    std::shared_ptr<TranscriptionService> speakerTranscription;
    std::optional<platform::TaskHandle> speakerPrepareTask;
    // Sessions whose drain thread did not end: they may still be touched, so they are kept.
    std::vector<std::shared_ptr<SystemAudioCaptureSession>> leakedSpeakerSessions;
    std::shared_ptr<SpeakerSignalObserver> speakerSignalObserver;
    // What a channel dropped in the middle of the recording left for the stop.
    std::optional<double> degradedSpeakerOffset;
    std::optional<std::uint64_t> degradedSpeakerRingDropped;
    std::optional<std::uint64_t> releasedSpeakerASRDropped;
    bool didPersistEarlySpeakerOffset = false;
    std::optional<platform::TaskHandle> systemAudioStartGateTask;
    std::shared_ptr<HangWatcher> hangWatcher;
    std::optional<platform::Date> lastBounceAt;
    int bounceCount = 0;
    bool isBouncingSpeaker = false;
    std::optional<platform::TaskHandle> monitorSupplyWatchTask;
    std::optional<std::uint64_t> monitorWillSleepObserver;
    std::optional<std::uint64_t> monitorDidWakeObserver;
    std::optional<platform::Date> monitorLastRecoveryAt;
    int monitorRecoveryCount = 0;
  };

  void resetBounces();

  platform::Clock& clock_;
  MuteControl& mute_;
  Recording recording_;
  bool hasSpeaker_ = false;
  State state_;
};

}  // namespace ostrel
