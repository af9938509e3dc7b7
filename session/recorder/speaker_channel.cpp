/*
 * Runs the speaker side of a recording: it waits for the browser's microphone if gated, starts the
 * system audio capture, adopts the session into `state_` and sets a watcher on it. Starting
 * suspends, so after each wait the code checks that the channel still exists and, before adopting,
 * that the recording is still the current one; a session that comes too late is drained and
 * discarded. On a stop, closeForStop ends the gate and the watchers, and the transcription is then
 * handed over or released. Sessions whose threads may still be running are kept in
 * `leakedSpeakerSessions` instead of being destroyed.
 */
#include "session/recorder/speaker_channel.h"

#include <QPointer>

#include <memory>
#include <utility>

#include "capture/mic_capture_session.h"
#include "capture/mute_gate.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/hang_watcher.h"
#include "library/model/storage_locations.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/observable.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/pipeline_drain.h"
#include "transcription/live/transcription_service.h"
#include "transcription/speaker_signal_observer.h"
#include "transcription/transcription_observer.h"

namespace ostrel {
namespace {

const platform::log::Logger& tapBounceLog() {
  static const platform::log::Logger log("TapBounce");
  return log;
}

constexpr double kSpeakerMuteHoldSeconds = 0.5;
constexpr double kDiscardDrainSeconds = 2.0;
// Counted in pauses of one second, so the gate waits about two minutes at most.
constexpr int kGateChecks = 120;

constexpr const char* kGateWaitingText = "Meet の音声接続を待っています…";
constexpr const char* kAllBackendsFailedText =
    "相手の声を取得できませんでした（録音されません）。設定でマイク/画面収録の権限をご確認ください。";
constexpr const char* kFormatMismatchText = "相手の声のフォーマットが非対応のため録音されません。";

// What the observers builder made for the backend that started last.
struct SpeakerSlots {
  std::shared_ptr<TranscriptionService> service;
  std::shared_ptr<SpeakerSignalObserver> signal;
};

}  // namespace

SpeakerChannel::SpeakerChannel(platform::Clock& clock, MuteControl& mute, Recording recording,
                               std::function<bool()> browserMicActive, QObject* parent)
    : QObject(parent),
      browserMicActive(std::move(browserMicActive)),
      clock_(clock),
      mute_(mute),
      recording_(std::move(recording)) {}

SpeakerChannel::~SpeakerChannel() = default;

void SpeakerChannel::setHasSpeaker(bool value) {
  platform::assignIfChanged(this, hasSpeaker_, value, &SpeakerChannel::hasSpeakerChanged);
}

// Takes the identifier by value, because the coroutine goes on after its caller's string may be
// gone.
QCoro::Task<void> SpeakerChannel::startSystemAudio(std::string recordingID) {
  QPointer<SpeakerChannel> self(this);
  auto session = makeSystemAudioSession ? makeSystemAudioSession()
                                        : std::make_shared<SystemAudioCaptureSession>(
                                              clock_, platform::audio::MonitorSource::system(), browserMicActive);
  auto gate = std::make_shared<MuteGate>(kSpeakerMuteHoldSeconds);
  session->onMonitorStreamStopped = [self, recordingID] {
    // On the sound server's thread: only a main-thread task touches the channel.
    platform::MainExecutor::post([self, recordingID] {
      if (!self) return;
      platform::spawn(self.data(), [self, recordingID](platform::CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto handling = self->handleMonitorStreamStopped(recordingID);
        co_await handling;
      });
    });
  };
  // Takes the same way as the monitor's notice above: post to the main thread, check the channel,
  // then handle the stop in a task the channel owns.
  session->onTapStreamStopped = [self, recordingID] {
    platform::MainExecutor::post([self, recordingID] {
      if (!self) return;
      platform::spawn(self.data(), [self, recordingID](platform::CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto handling = self->handleTapStreamStopped(recordingID);
        co_await handling;
      });
    });
  };
  const auto outputURL = recordingFileURL(recordingID, recording_files::kSpeaker);
  // Weak, because the closures below are handed to the session itself and must not keep it alive.
  std::weak_ptr<SystemAudioCaptureSession> weakSession = session;
  auto onFormatMismatch = [self, recordingID, weakSession] {
    if (!self) return;
    self->markSpeakerLost(recordingID, weakSession.lock(), SpeakerCaptureStatus::Loss::formatMismatch,
                          kFormatMismatchText);
  };
  // Shared with the builder, which fills it during the start. Both slots stay null if the builder
  // had no way to make a transcription.
  auto slots = std::make_shared<SpeakerSlots>();
  auto aec = recording_.referenceAEC();
  SystemAudioCaptureSession::ObserversBuilder observers = [self, slots, weakSession,
                                                           aec](const platform::media::AudioFormat& format) {
    if (!self || !self->recording_.makeTranscription) return std::vector<std::shared_ptr<AudioObserver>>{};
    return self->recording_.makeTranscription(format, weakSession, aec, slots->service, slots->signal);
  };
  std::weak_ptr<MicCaptureSession> mic = recording_.micSession();
  // Looks the microphone session up at each call and gives nothing once it is gone, so the speaker
  // capture does not prolong its life.
  SystemAudioCaptureSession::MicAnchor micAnchor = [mic]() -> std::optional<std::uint64_t> {
    const auto current = mic.lock();
    if (!current) return std::nullopt;
    return current->hostTimeAnchor()->firstHostTime();
  };

  auto starting = session->startWithBackendFallback(outputURL, gate, observers, micAnchor, onFormatMismatch);
  auto started = co_await starting;
  // The channel may have been destroyed during the wait; no member may be touched before this
  // check.
  if (!self) co_return;
  // The recording may have ended or been replaced during the wait. A failure is then kept from the
  // newer recording's status and notice, and a success is not adopted.
  const bool stillCurrent = recording_.isCurrent(recordingID);
  if (!started) {
    // The recording goes on with the microphone alone; the error itself is not shown.
    if (stillCurrent) {
      state_.speakerCaptureStatus.start = SpeakerCaptureStatus::Start::startFailed;
      recording_.showNotice(std::string(kAllBackendsFailedText));
      setHasSpeaker(false);
    }
    co_return;
  }
  if (!stillCurrent) {
    auto discarding = discardSpeakerSession(session, slots->service);
    co_await discarding;
    co_return;
  }
  // A backend can start and still have reported a format that cannot be recorded. Such a session
  // is never adopted: it is drained and its transcription aborted, while the recording itself goes
  // on.
  if (session->formatMismatchReported()) {
    state_.speakerCaptureStatus.start = SpeakerCaptureStatus::Start::formatMismatchAtStart;
    recording_.showNotice(std::string(kFormatMismatchText));
    auto discarding = discardSpeakerSession(session, slots->service);
    co_await discarding;
    co_return;
  }

  // From here on the session is the adopted one, which the stop, the watchers and the signal
  // report find through `state_`.
  state_.speakerSession = session;
  const auto micSession = recording_.micSession();
  // The position in the microphone's audio at which the speaker joined; empty when there is no
  // microphone session.
  const std::optional<double> startedAtSeconds =
      micSession ? std::optional<double>(micSession->currentAudioSeconds()) : std::nullopt;
  state_.speakerCaptureStatus.start = SpeakerCaptureStatus::Start::started;
  state_.speakerCaptureStatus.startedAtSeconds = startedAtSeconds;
  state_.speakerCaptureStatus.backend = session->activeBackend();
  state_.speakerTranscription = slots->service;
  state_.speakerSignalObserver = slots->signal;
  // Attached only on adoption, so the mute control never holds the gate of a discarded session.
  mute_.attachSpeakerGate(gate);
  setHasSpeaker(true);
  recording_.showNotice(std::nullopt);
  // The task gets its own reference, so a release during the start leaves the service alive until
  // the task ends.
  auto service = slots->service;
  state_.speakerPrepareTask = platform::spawn(this, [service](platform::CancellationToken) -> QCoro::Task<void> {
    if (!service) co_return;
    auto preparing = service->start();
    co_await preparing;
  });

  // The kind of backend decides the watcher: the fixed-format one gets the supply watch and the
  // sleep and wake observers, any other the hang watcher. An unknown backend is logged and treated
  // like the latter, so the session is still watched.
  const auto backend = session->activeBackend();
  if (backend == SystemAudioBackend::fixedFormat) {
    startMonitorSupplyWatch(recordingID, session);
    installMonitorSleepWakeObservers(recordingID);
  } else {
    if (!backend) tapBounceLog().error("speaker started but activeBackend is nil; falling back to state_.hangWatcher");
    startHangWatcher(recordingID);
  }
}

QCoro::Task<void> SpeakerChannel::discardSpeakerSession(std::shared_ptr<SystemAudioCaptureSession> session,
                                                        std::shared_ptr<TranscriptionService> transcription) {
  QPointer<SpeakerChannel> self(this);
  // The watchers and the flag belong to the adopted session; a later recording's are left alone.
  if (!state_.speakerSession || state_.speakerSession == session) {
    setHasSpeaker(false);
    stopHangWatcher();
    stopMonitorWatch();
  }
  if (!session) co_return;
  // The order matters: ask for the stop, wait up to 2 seconds for the pipeline to drain, then
  // finish it with the outcome of that wait. The transcription is aborted last, once the pipeline
  // no longer has to be waited for.
  session->requestStop();
  auto draining = awaitPipelineDrained(session->pipeline(), kDiscardDrainSeconds);
  const bool drained = co_await draining;
  const auto result = session->finishPipeline(drained);
  // A retained session is kept referenced, since letting go of it here could destroy it while it
  // is still in use.
  if (self && result.retained) state_.leakedSpeakerSessions.push_back(session);
  if (transcription) {
    auto aborting = transcription->abort();
    co_await aborting;
  }
}

void SpeakerChannel::gateSystemAudioStart(const std::string& recordingID) {
  // Only one gate may wait at a time; a second call replaces the first.
  if (state_.systemAudioStartGateTask) state_.systemAudioStartGateTask->cancel();
  recording_.showNotice(std::string(kGateWaitingText));
  QPointer<SpeakerChannel> self(this);
  platform::Clock* clockRef = &clock_;
  // Tells the code after the spawn whether the body already got past the gate. The body can run
  // that far before spawn returns, and storing its handle then would make a finished gate look
  // like a waiting one.
  auto opened = std::make_shared<bool>(false);
  auto task = platform::spawn(this, [self, recordingID, clockRef,
                                     opened](platform::CancellationToken token) -> QCoro::Task<void> {
    if (token.isCancelled() || !self) co_return;
    int checks = 0;
    // Checked once before the first pause, so a browser microphone already in use opens the gate
    // without delay. With no check function only the limit opens it.
    bool open = self->browserMicActive && self->browserMicActive();
    while (!open) {
      // A sleep cut short by cancellation is no error; the check below sees it.
      auto pause = platform::sleep(*clockRef, platform::ClockKind::continuous, platform::seconds(1), token);
      co_await pause;
      if (token.isCancelled() || !self) co_return;
      ++checks;
      // The limit opens the gate rather than giving up: after the 120th pause `checks` is 120 and
      // the capture starts even though the browser's microphone was never seen in use.
      open = (self->browserMicActive && self->browserMicActive()) || checks >= kGateChecks;
    }
    *opened = true;
    auto opening = self->openSystemAudioGate(recordingID);
    co_await opening;
  });
  // A gate that opened at once is over already.
  if (!*opened) state_.systemAudioStartGateTask = task;
}

QCoro::Task<void> SpeakerChannel::openSystemAudioGate(std::string recordingID) {
  // Dropped before anything else, because this runs inside the gate's own task: cancelStartGate
  // would otherwise cancel the start now under way, and closeForStop would take the gate for still
  // waiting.
  state_.systemAudioStartGateTask.reset();
  if (!recording_.isCurrent(recordingID)) co_return;
  recording_.showNotice(std::nullopt);
  auto starting = startSystemAudio(recordingID);
  co_await starting;
}

void SpeakerChannel::cancelStartGate() {
  if (state_.systemAudioStartGateTask) state_.systemAudioStartGateTask->cancel();
  state_.systemAudioStartGateTask.reset();
}

// Cancels the preparation and aborts the service without waiting for it; the spawned task holds
// the last reference needed until the abort is done. Use handOverTranscription instead when the
// transcript is still wanted.
void SpeakerChannel::releaseSpeakerTranscription() {
  if (state_.speakerPrepareTask) state_.speakerPrepareTask->cancel();
  state_.speakerPrepareTask.reset();
  auto taken = std::move(state_.speakerTranscription);
  state_.speakerTranscription = nullptr;
  if (!taken) return;
  platform::spawn(this, [taken](platform::CancellationToken) -> QCoro::Task<void> {
    auto aborting = taken->abort();
    co_await aborting;
  });
}

// An empty `finishTimedOut` counts as not timed out, so the session is then simply let go.
void SpeakerChannel::releaseSpeakerCapture(std::shared_ptr<SystemAudioCaptureSession> session,
                                           std::optional<bool> finishTimedOut) {
  releaseSpeakerTranscription();
  // A drain thread that did not finish may still touch the session: keep it for good.
  if (session && finishTimedOut.value_or(false)) state_.leakedSpeakerSessions.push_back(session);
  state_.speakerSession = nullptr;
}

void SpeakerChannel::beginRecording() {
  state_.speakerCaptureStatus = SpeakerCaptureStatus{};
  resetBounces();
}

// Passes the service to the caller without aborting it, so finishing or aborting it becomes the
// caller's task. A second call returns null.
std::shared_ptr<TranscriptionService> SpeakerChannel::handOverTranscription() {
  if (state_.speakerPrepareTask) state_.speakerPrepareTask->cancel();
  state_.speakerPrepareTask.reset();
  return std::exchange(state_.speakerTranscription, nullptr);
}

void SpeakerChannel::closeForStop() {
  // The gate's notice waited for this recording's Meet audio, which no longer comes.
  if (state_.systemAudioStartGateTask) recording_.showNotice(std::nullopt);
  // Has to follow the notice check above, which can tell a waiting gate only while its task is
  // still set.
  cancelStartGate();
  stopHangWatcher();
  stopMonitorWatch();
}

// Collects the speaker's figures from the live objects where they exist and from the counts saved
// in `state_` otherwise. Figures with neither source are left at their defaults.
SpeakerSignalReport SpeakerChannel::signalReport(double trackOffsetSeconds,
                                                 std::optional<std::uint64_t> drainedRingDropped) const {
  SpeakerSignalReport signal;
  if (state_.speakerSignalObserver) {
    // Works on a copy: closing the window here leaves the observer's own running window open.
    SpeakerSignalStats stats = state_.speakerSignalObserver->stats();
    stats.closeWindow();
    signal.stats = stats;
  }
  signal.trackOffsetSeconds = trackOffsetSeconds;
  // Presence decides, not size: a drained count of 0 is reported as 0 even if the saved count is
  // 40.
  if (drainedRingDropped) {
    signal.ringDroppedFrames = static_cast<std::int64_t>(*drainedRingDropped);
  } else if (state_.degradedSpeakerRingDropped) {
    signal.ringDroppedFrames = static_cast<std::int64_t>(*state_.degradedSpeakerRingDropped);
  }
  // The live count can be read only while the channel still holds the service. After a release or
  // a handover the report falls back on the saved count, so the order of these calls affects the
  // result.
  if (state_.speakerTranscription) {
    signal.asrDroppedInputs =
        static_cast<std::int64_t>(state_.speakerTranscription->configuration().observer->droppedInputCount());
  } else if (state_.releasedSpeakerASRDropped) {
    signal.asrDroppedInputs = static_cast<std::int64_t>(*state_.releasedSpeakerASRDropped);
  }
  return signal;
}

// After a completed drain only the session is let go, and the transcription stays for
// handOverTranscription. Without one the transcription is released too and the session is kept, as
// its drain may still be running.
void SpeakerChannel::endSession(std::shared_ptr<SystemAudioCaptureSession> session, bool drained) {
  if (session && !drained) {
    releaseSpeakerTranscription();
    state_.leakedSpeakerSessions.push_back(session);
  }
  state_.speakerSession = nullptr;
}

std::optional<double> SpeakerChannel::takeEarlyOffset() {
  // Both ends of the offset must be known: the first host time of the speaker's source and that of
  // the microphone, which the doubled call gets by running the anchor function. Until then nothing
  // is returned and the flag stays unset, so the caller can ask again.
  if (state_.didPersistEarlySpeakerOffset || !state_.speakerSession || !state_.speakerSession->source() ||
      !state_.speakerSession->source()->firstHostTime() || !state_.speakerSession->micAnchor() || !state_.speakerSession->micAnchor()()) {
    return std::nullopt;
  }
  // Set first: the early offset is taken once per recording.
  state_.didPersistEarlySpeakerOffset = true;
  return state_.speakerSession->offsetFromMicSeconds();
}

// Clears the counters and times of both recovery paths, the bounces and the monitor's, so a new
// recording does not inherit earlier attempts.
void SpeakerChannel::resetBounces() {
  state_.lastBounceAt.reset();
  state_.bounceCount = 0;
  state_.monitorLastRecoveryAt.reset();
  state_.monitorRecoveryCount = 0;
}

// Stops the gate and the watchers before clearing the values left by the recording. The session,
// its transcription and the kept sessions are not touched here; the first two are let go by the
// end and release methods, and the capture status is cleared by beginRecording.
void SpeakerChannel::reset() {
  state_.didPersistEarlySpeakerOffset = false;
  cancelStartGate();
  stopHangWatcher();
  stopMonitorWatch();
  resetBounces();
  state_.degradedSpeakerOffset.reset();
  state_.speakerSignalObserver = nullptr;
  state_.degradedSpeakerRingDropped.reset();
  state_.releasedSpeakerASRDropped.reset();
}

}  // namespace ostrel
