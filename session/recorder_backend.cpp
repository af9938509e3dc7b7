/*
 * Brings the system audio (speaker) channel up beside a microphone recording that is already
 * running, and takes it down again when it cannot be used. gateSystemAudioStart polls for
 * microphone use in the browser, openSystemAudioGate checks that the recording is still on, and
 * startSystemAudio starts a session which it either adopts or passes to discardSpeakerSession. The
 * waits in between can outlast the recording and even the recorder, so the QPointer, the phase and
 * the recording ID are checked again before recorder state is changed.
 */
#include <QPointer>

#include <memory>

#include "capture/mic_capture_session.h"
#include "capture/mute_gate.h"
#include "capture/reference_aec.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/hang_watcher.h"
#include "library/model/storage_locations.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "session/recorder_view_model.h"
#include "transcription/live/transcription_service.h"
#include "transcription/speaker_signal_observer.h"

namespace ostrel {
namespace {

const platform::log::Logger& tapBounceLog() {
  static const platform::log::Logger log("TapBounce");
  return log;
}

constexpr double kSpeakerMuteHoldSeconds = 0.5;
constexpr double kDiscardDrainSeconds = 2.0;
// With the one-second pauses of the gate's loop, the wait ends after about two minutes.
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

// Builds the callbacks, starts with backend fallback, and ends in one of four ways: the start
// failed, the recording moved on, the format is unsupported, or the session is adopted. Until
// setSpeakerSession the session is only a local, so markSpeakerLost ignores its reports.
QCoro::Task<void> RecorderViewModel::startSystemAudio(std::string recordingID) {
  QPointer<RecorderViewModel> self(this);
  auto session = makeSystemAudioSession ? makeSystemAudioSession()
                                        : std::make_shared<SystemAudioCaptureSession>(
                                              clock(), platform::audio::MonitorSource::system(), browserMicActive);
  auto gate = std::make_shared<MuteGate>(kSpeakerMuteHoldSeconds);
  // Both stop callbacks carry the recording's ID. A report that arrives after another recording
  // has begun is dropped by the handlers, which compare it with currentID_.
  session->onSCKitStreamStopped = [self, recordingID] {
    // On the sound server's thread: only a main-thread task touches the recorder.
    platform::MainExecutor::post([self, recordingID] {
      if (!self) return;
      platform::spawn(self.data(), [self, recordingID](platform::CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto handling = self->handleSCKitStreamStopped(recordingID);
        co_await handling;
      });
    });
  };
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
  // Weak, so that a callback handed to the session does not itself keep the session alive.
  std::weak_ptr<SystemAudioCaptureSession> weakSession = session;
  auto onFormatMismatch = [self, recordingID, weakSession] {
    if (!self) return;
    self->markSpeakerLost(recordingID, weakSession.lock(), SpeakerCaptureStatus::Loss::formatMismatch,
                          kFormatMismatchText);
  };
  // Shared between the builder, which fills the slots during the start, and the code after the
  // wait, which reads them. The service can still be null there.
  auto slots = std::make_shared<SpeakerSlots>();
  auto aec = referenceAEC_;
  SystemAudioCaptureSession::ObserversBuilder observers = [self, slots, weakSession,
                                                           aec](const platform::media::AudioFormat& format) {
    if (!self) return std::vector<std::shared_ptr<AudioObserver>>{};
    return self->makeSpeakerTranscriptionService(format, weakSession, aec, slots->service, slots->signal);
  };
  std::weak_ptr<MicCaptureSession> mic = session_;
  // Looks the anchor up when it is asked for, not now, and answers nullopt once the microphone
  // session is gone.
  SystemAudioCaptureSession::MicAnchor micAnchor = [mic]() -> std::optional<std::uint64_t> {
    const auto current = mic.lock();
    if (!current) return std::nullopt;
    return current->hostTimeAnchor()->firstHostTime();
  };

  auto starting = session->startWithBackendFallback(outputURL, gate, observers, micAnchor, onFormatMismatch);
  auto started = co_await starting;
  if (!self) co_return;
  const bool stillCurrent = phase_ == RecorderPhase::recording && currentID_ == recordingID;
  if (!started) {
    // The recording goes on with the microphone alone; the error itself is not shown.
    if (stillCurrent) {
      speakerCaptureStatus.start = SpeakerCaptureStatus::Start::startFailed;
      setSystemAudioNotice(std::string(kAllBackendsFailedText));
      setHasSpeaker(false);
    }
    co_return;
  }
  // The session did start, but its recording is over. It was never adopted, so it has to be
  // stopped here.
  if (!stillCurrent) {
    auto discarding = discardSpeakerSession(session, slots->service);
    co_await discarding;
    co_return;
  }
  // A mismatch during the start reached markSpeakerLost before the session was adopted and changed
  // nothing there, so it is picked up here.
  if (session->formatMismatchReported()) {
    speakerCaptureStatus.start = SpeakerCaptureStatus::Start::formatMismatchAtStart;
    setSystemAudioNotice(std::string(kFormatMismatchText));
    auto discarding = discardSpeakerSession(session, slots->service);
    co_await discarding;
    co_return;
  }

  setSpeakerSession(session);
  // The microphone's audio position at adoption marks where the speaker channel joined; it stays
  // empty without a microphone session.
  const std::optional<double> startedAtSeconds =
      session_ ? std::optional<double>(session_->currentAudioSeconds()) : std::nullopt;
  speakerCaptureStatus.start = SpeakerCaptureStatus::Start::started;
  speakerCaptureStatus.startedAtSeconds = startedAtSeconds;
  speakerCaptureStatus.backend = session->activeBackend();
  setSpeakerTranscription(slots->service);
  setSpeakerSignalObserver(slots->signal);
  mute_.speakerMuteGate = gate;
  setHasSpeaker(true);
  setSystemAudioNotice(std::nullopt);
  auto service = slots->service;
  // Preparing the transcription runs in its own task, so the fault watchers below are set up
  // without waiting for it.
  setSpeakerPrepareTask(platform::spawn(this, [service](platform::CancellationToken) -> QCoro::Task<void> {
    if (!service) co_return;
    auto preparing = service->start();
    co_await preparing;
  }));

  // SCKit is watched through its buffer supply and sleep/wake events. Any other backend, or none
  // reported, gets the hang watcher.
  const auto backend = session->activeBackend();
  if (backend == SystemAudioBackend::sckit) {
    startSCKitSupplyWatch(recordingID, session);
    installSCKitSleepWakeObservers(recordingID);
  } else {
    if (!backend) tapBounceLog().error("speaker started but activeBackend is nil; falling back to hangWatcher");
    startHangWatcher(recordingID);
  }
}

// Stops a session that will not be used: request the stop, wait for the pipeline to drain, finish
// it, then abort its transcription. Both handles are taken by value, so they survive the waits
// even if the recorder does not.
QCoro::Task<void> RecorderViewModel::discardSpeakerSession(std::shared_ptr<SystemAudioCaptureSession> session,
                                                           std::shared_ptr<TranscriptionService> transcription) {
  QPointer<RecorderViewModel> self(this);
  // The watchers and the flag belong to the adopted session; a later recording's are left alone.
  if (!speakerSession_ || speakerSession_ == session) {
    setHasSpeaker(false);
    stopHangWatcher();
    stopSCKitWatch();
  }
  if (!session) co_return;
  session->requestStop();
  auto draining = awaitPipelineDrained(session->pipeline(), kDiscardDrainSeconds);
  const bool drained = co_await draining;
  const auto result = session->finishPipeline(drained);
  // A session whose pipeline is retained is kept in the list instead of being released when this
  // coroutine ends.
  if (self && result.retained) editLeakedSpeakerSessions([&](auto& sessions) { sessions.push_back(session); });
  if (transcription) {
    auto aborting = transcription->abort();
    co_await aborting;
  }
}

// Replaces a gate that is still waiting, then checks once right away and after that once a second.
void RecorderViewModel::gateSystemAudioStart(const std::string& recordingID) {
  if (systemAudioStartGateTask_) systemAudioStartGateTask_->cancel();
  setSystemAudioNotice(std::string(kGateWaitingText));
  QPointer<RecorderViewModel> self(this);
  platform::Clock* clockRef = &clock();
  auto opened = std::make_shared<bool>(false);
  auto task = platform::spawn(this, [self, recordingID, clockRef,
                                     opened](platform::CancellationToken token) -> QCoro::Task<void> {
    if (token.isCancelled() || !self) co_return;
    int checks = 0;
    bool open = self->browserMicActive && self->browserMicActive();
    while (!open) {
      // A sleep cut short by cancellation is no error; the check below sees it.
      auto pause = platform::sleep(*clockRef, platform::ClockKind::continuous, platform::seconds(1), token);
      co_await pause;
      if (token.isCancelled() || !self) co_return;
      ++checks;
      // Running out of checks opens the gate too. If browserMicActive is not set, the start simply
      // comes after 120 checks.
      open = (self->browserMicActive && self->browserMicActive()) || checks >= kGateChecks;
    }
    *opened = true;
    auto opening = self->openSystemAudioGate(recordingID);
    co_await opening;
  });
  // A gate that opened at once is over already.
  if (!*opened) setSystemAudioStartGateTask(task);
}

QCoro::Task<void> RecorderViewModel::openSystemAudioGate(std::string recordingID) {
  // This runs inside the gate's own task. Dropping the handle means a later gateSystemAudioStart
  // does not cancel a task that has already moved on to starting.
  if (systemAudioStartGateTask_) setSystemAudioStartGateTask(std::nullopt);
  // The recording may have ended or been replaced while the gate waited.
  if (phase_ != RecorderPhase::recording || currentID_ != recordingID) co_return;
  setSystemAudioNotice(std::nullopt);
  auto starting = startSystemAudio(recordingID);
  co_await starting;
}

void RecorderViewModel::startTimerTask() {
  // Without the cancel, a second start would leave two loops ticking.
  if (timerTask_) timerTask_->cancel();
  // The loop holds the recorder weakly and ends with its task's token.
  setTimerTask(platform::spawn(this, [this](platform::CancellationToken token) { return tickLoop(token); }));
}

}  // namespace ostrel
