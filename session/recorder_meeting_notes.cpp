/*
 * Keeps the meeting notes in memory on every edit and writes them to disk once editing pauses.
 */
#include <QPointer>

#include "library/model/recording_meta.h"
#include "platform/qt/awaitables.h"
#include "session/recorder_view_model.h"

namespace ostrel {

namespace {
constexpr double kMeetingNotesSaveDelay = 0.5;
}

void RecorderViewModel::updateMeetingNotes(const std::string& notes) {
  if (!currentID_) return;
  setCurrentMeetingNotes(notes);
  // Each edit restarts the delay: edits at 0.0 s and 0.3 s lead to one save at about 0.8 s.
  if (meetingNotesSaveTask_) meetingNotesSaveTask_->cancel();
  const std::string id = *currentID_;
  QPointer<RecorderViewModel> self(this);
  setMeetingNotesSaveTask(platform::spawn(this, [self, id](platform::CancellationToken token) -> QCoro::Task<void> {
    if (!self) co_return;
    auto waiting = platform::sleep(self->clock(), platform::ClockKind::continuous,
                                   platform::seconds(kMeetingNotesSaveDelay), token);
    const bool slept = co_await waiting;
    // A sleep cut short by the next edit's cancel must not save; the newer task does that.
    if (!self || !slept) co_return;
    self->saveMeetingNotes(id);
  }));
}

void RecorderViewModel::saveMeetingNotes(const std::string& recordingID) {
  if (meetingNotesSaveTask_) setMeetingNotesSaveTask(std::nullopt);
  // Notes of a recording that has stopped meanwhile were written by the stop.
  if (currentID_ != recordingID) return;
  // Writes the notes as they are now, not as they were when the delay began.
  writeMeetingNotes(currentMeetingNotes_, recordingID);
}

}  // namespace ostrel
