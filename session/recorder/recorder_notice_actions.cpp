/*
 * Keeping the recording stores its ID at the leave-stop controller before that countdown is
 * cancelled, then cancels the detector's countdown too; whichever no longer exists is skipped.
 */
#include "meetings/controllers/meet_leave_stop_controller.h"
#include "meetings/controllers/meeting_detector.h"
#include "session/recorder/recorder_view_model.h"

namespace ostrel {

void RecorderViewModel::keepRecordingAfterLeave() {
  if (auto controller = hooks.meetLeaveStop.lock()) {
    controller->setKeptRecordingID(currentID_);
    controller->cancelCountdown(true);
  }
  if (auto detector = hooks.meetingDetector.lock()) detector->cancelEndCountdown(true);
}

}  // namespace ostrel
