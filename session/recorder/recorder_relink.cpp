/*
 * Recomputes a recording's title and event fields for the chosen event and saves them in a fixed
 * sequence: title, metadata, index, then the name on Drive. The recording in progress takes a path
 * of its own. Refusals return false before anything is written; once the title update has been
 * made the result is true.
 */
#include "backend/backend_session.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_start_linkage.h"
#include "library/record_edits.h"
#include "library/recording.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/stored_recording_work.h"

// Relinking a stored recording to another calendar event, or to none.
namespace ostrel {

bool RecorderViewModel::relinkRecordingEvent(const std::string& recordingID, const std::optional<CalendarEvent>& event) {
  if (currentID_ == recordingID) {
    // The current recording can be relinked only while it records; in another phase, such as
    // finalizing, the call is refused.
    if (phase_ != RecorderPhase::recording) return false;
    relinkCurrentRecording(event);
    return true;
  }
  // A trim, a merge or a planned continuation already lays claim to this recording, so its record
  // is left alone.
  if (busy_.holds(recordingID, {HoldKind::trimming, HoldKind::merging}) ||
      continuation_->continuationPlans().count(recordingID) != 0) {
    return false;
  }
  const auto row = library_.index.recording(recordingID);
  if (!row) return false;
  const auto meta = readRecordingMeta(recordingID);
  if (!meta) return false;

  const auto relinked = RecordingStartLinkage::relinked(
      event, row->createdAt(), row->title(), meta->titleSource.value_or(RecordingTitleSource::default_),
      meta->attendeeNames.value_or(std::vector<std::string>{}), meta->contextTerms.value_or(std::vector<std::string>{}));
  const RecordingStartLinkage& linkage = relinked.linkage;
  library_.edits.updateTitle(recordingID, relinked.title, relinked.titleSource);

  // Unreadable now: the title stands, the event fields are left as they were.
  if (auto changed = readRecordingMeta(recordingID)) {
    // These fields go into metadata read after updateTitle(); writing the earlier `meta` back
    // would restore the old title.
    changed->meetMeetingCode = linkage.meetCode;
    changed->attendeeNames = linkage.attendeeNames;
    changed->linkedEvent = linkage.linkedEvent;
    changed->eventLinkSource = "user";
    changed->contextTerms =
        relinked.terms.empty() ? std::nullopt : std::optional<std::vector<std::string>>(relinked.terms);
    (void)writeRecordingMeta(*changed);
  }
  // Comes after the metadata write, so the index picks up the new event fields as well.
  library_.index.reindexRecording(recordingID);

  if (relinked.titleChanged) {
    const auto current = readRecordingMeta(recordingID);
    if (current && current->drivePublish && current->drivePublish->state != "failed" &&
        backendSession_.state().isSignedIn()) {
      storedWork_->renameOnDrive(recordingID);
    }
  }
  return true;
}

}  // namespace ostrel
