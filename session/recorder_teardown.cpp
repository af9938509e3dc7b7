#include "library/model/recording_meta.h"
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
  if (auto service = speaker_.speakerTranscription) {
    auto reading = service->commitLatency();
    speaker = co_await reading;
  }
  co_return ASRCommitLatencyStats::jsonObject(mic, speaker);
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

}  // namespace ostrel
