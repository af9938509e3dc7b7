#include "library/model/recording_meta.h"
#include "session/recorder_view_model.h"

namespace ostrel {

void RecorderViewModel::flushMeetingNotesSave(const std::string& recordingID) {
  if (!meetingNotesSaveTask_) return;
  meetingNotesSaveTask_->cancel();
  setMeetingNotesSaveTask(std::nullopt);
  // An unreadable meta.json or a failed write loses the pending notes, as a late save would.
  writeMeetingNotes(currentMeetingNotes_, recordingID);
}

}  // namespace ostrel
