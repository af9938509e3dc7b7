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
  if (meetingNotesSaveTask_) meetingNotesSaveTask_->cancel();
  const std::string id = *currentID_;
  QPointer<RecorderViewModel> self(this);
  setMeetingNotesSaveTask(platform::spawn(this, [self, id](platform::CancellationToken token) -> QCoro::Task<void> {
    if (!self) co_return;
    auto waiting = platform::sleep(self->clock(), platform::ClockKind::continuous,
                                   platform::seconds(kMeetingNotesSaveDelay), token);
    const bool slept = co_await waiting;
    if (!self || !slept) co_return;
    self->setMeetingNotesSaveTask(std::nullopt);
    if (self->currentID_ != id) co_return;
    // A missing or unreadable meta.json is skipped, as the stop's flush does.
    auto meta = readRecordingMeta(id);
    if (!meta) co_return;
    const std::string& current = self->currentMeetingNotes_;
    meta->meetingNotes = current.empty() ? std::nullopt : std::optional<std::string>(current);
    (void)writeRecordingMeta(*meta);
  }));
}

}  // namespace ostrel
