#include <QPointer>

#include "capture/mic_capture_session.h"
#include "capture/session/system_audio_capture_session.h"
#include "platform/log/logger.h"
#include "platform/qt/task_handle.h"
#include "session/recorder_view_model.h"
#include "transcription/live/transcription_service.h"

// The speaker channel's supervision as far as the system-audio start needs it: dropping a
// lost channel. Recovery after a stalled or stopped source and the fault watchers build on
// these entry points.
namespace ostrel {
namespace {

const platform::log::Logger& tapBounceLog() {
  static const platform::log::Logger log("TapBounce");
  return log;
}

}  // namespace

void RecorderViewModel::markSpeakerLost(const std::string& recordingID,
                                        std::shared_ptr<SystemAudioCaptureSession> session,
                                        SpeakerCaptureStatus::Loss loss, const std::string& notice) {
  // A report of a session that is not (or no longer) the adopted one changes nothing.
  if (!session || session != speakerSession_ || phase_ != Phase::recording || currentID_ != recordingID) return;
  speakerCaptureStatus.loss = loss;
  if (session_) speakerCaptureStatus.lostAtSeconds = session_->currentAudioSeconds();
  setDegradedSpeakerOffset(session->offsetFromMicSeconds());
  setSystemAudioNotice(notice);
  if (speakerPrepareTask_) speakerPrepareTask_->cancel();
  setSpeakerPrepareTask(std::nullopt);
  auto transcription = speakerTranscription_;
  setSpeakerTranscription(nullptr);
  // Runs to its first wait at once, while the session is still the adopted one.
  QPointer<RecorderViewModel> self(this);
  platform::spawn(this, [self, session, transcription](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto discarding = self->discardSpeakerSession(session, transcription);
    co_await discarding;
  });
  setSpeakerSession(nullptr);
}

void RecorderViewModel::recoverSCKit(const std::string& recordingID, const std::string& reason) {
  if (phase_ != Phase::recording || currentID_ != recordingID) return;
  tapBounceLog().notice("SCKit recovery requested: " + reason);
}

void RecorderViewModel::startSCKitSupplyWatch(const std::string&, std::shared_ptr<SystemAudioCaptureSession>) {}

void RecorderViewModel::installSCKitSleepWakeObservers(const std::string&) {}

void RecorderViewModel::startHangWatcher(const std::string&) {}

void RecorderViewModel::stopSCKitWatch() { stopSCKitSupplyWatch(); }

}  // namespace ostrel
