#include "capture/reference_aec.h"
#include "diagnostics/core/hang_watcher.h"
#include "session/mute_control.h"
#include "session/recorder_continuation.h"
#include "session/recorder_meters.h"
#include "session/recorder_view_model.h"
#include "session/recording_edits.h"
#include "session/recording_linkage.h"
#include "session/recording_run.h"
#include "session/speaker_channel.h"

namespace ostrel {

// Runs as the stop's last step before the phase goes back to idle. The continuation state
// (consumed by the verdict, set up again by the next start), the notes and terms of the last
// recording and the records of the last stop are left as they are.
void RecorderViewModel::resetSessionState() {
  setCurrentID(std::nullopt);
  // A stop that saved nothing lets the record go: its folder waits for the next launch or is gone.
  run_->reset();
  pendingCaptureFailure.reset();
  setCurrentTitle(std::nullopt);
  linkage_->reset();
  continuation_->declinedByUser = false;
  setElapsed(0);
  meters().reset();
  speaker_->setHasSpeaker(false);
  mute_->resetMuteState();
  setMeetLeaveCountdown(std::nullopt);
  speaker_->reset();
  // The stop has flushed a pending debounced save of the meeting notes already.
  edits_->cancelMeetingNotesSave();
}


}  // namespace ostrel
