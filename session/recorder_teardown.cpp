#include "capture/audio_pipeline.h"
#include "capture/session/system_audio_capture_session.h"
#include "library/model/recording_meta.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "session/recorder_view_model.h"
#include "transcription/live/transcription_service.h"

namespace ostrel {

void RecorderViewModel::flushMeetingNotesSave(const std::string& recordingID) {
  if (!meetingNotesSaveTask_) return;
  meetingNotesSaveTask_->cancel();
  setMeetingNotesSaveTask(std::nullopt);
  // An unreadable meta.json or a failed write loses the pending notes, as a late save would.
  writeMeetingNotes(currentMeetingNotes_, recordingID);
}

QCoro::Task<std::optional<JSONValue>> RecorderViewModel::asrCommitLatencySummary() {
  std::optional<ASRCommitLatencyStats> mic;
  std::optional<ASRCommitLatencyStats> speaker;
  if (auto service = transcription_) {
    auto reading = service->commitLatency();
    mic = co_await reading;
  }
  if (auto service = speakerTranscription_) {
    auto reading = service->commitLatency();
    speaker = co_await reading;
  }
  co_return ASRCommitLatencyStats::jsonObject(mic, speaker);
}

QCoro::Task<bool> RecorderViewModel::awaitPipelineDrained(std::shared_ptr<AudioPipeline> pipeline,
                                                          double timeoutSeconds) {
  if (!pipeline) co_return true;
  // The wait blocks a pool thread, never the main thread.
  auto waiting = platform::runOn(platform::ThreadPool::shared(),
                                 [pipeline, timeoutSeconds] { return pipeline->awaitCompletion(timeoutSeconds); });
  co_return co_await waiting;
}

void RecorderViewModel::releaseMicTranscription() {
  if (prepareTask_) prepareTask_->cancel();
  setPrepareTask(std::nullopt);
  auto taken = transcription_;
  setTranscription(nullptr);
  if (!taken) return;
  platform::spawn(this, [taken](platform::CancellationToken) -> QCoro::Task<void> {
    auto aborting = taken->abort();
    co_await aborting;
  });
}

void RecorderViewModel::releaseSpeakerTranscription() {
  if (speakerPrepareTask_) speakerPrepareTask_->cancel();
  setSpeakerPrepareTask(std::nullopt);
  auto taken = speakerTranscription_;
  setSpeakerTranscription(nullptr);
  if (!taken) return;
  platform::spawn(this, [taken](platform::CancellationToken) -> QCoro::Task<void> {
    auto aborting = taken->abort();
    co_await aborting;
  });
}

void RecorderViewModel::releaseSpeakerCapture(std::shared_ptr<SystemAudioCaptureSession> session,
                                              std::optional<bool> finishTimedOut) {
  releaseSpeakerTranscription();
  // A drain thread that did not finish may still touch the session: keep it for good.
  if (session && finishTimedOut.value_or(false)) {
    editLeakedSpeakerSessions([&](auto& sessions) { sessions.push_back(session); });
  }
  setSpeakerSession(nullptr);
}

}  // namespace ostrel
