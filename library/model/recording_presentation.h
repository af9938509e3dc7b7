#pragma once

#include <optional>
#include <string>

#include "library/model/drive_publish_state.h"
#include "library/model/recording_status.h"

namespace ostrel {

// The badges a recording row, the detail screen and the menu-bar panel show.
struct RecordingPresentation {
  enum class Tone { neutral, info, active, warning, danger };

  struct Badge {
    std::string text;
    Tone tone = Tone::neutral;
    bool showsProgress = false;

    bool operator==(const Badge&) const = default;
  };

  // Work running on the recording, from the recorder's and the library's busy sets.
  struct BusyFlags {
    bool transcribing = false;
    bool diarizing = false;
    bool summarizing = false;
    bool trimming = false;
    bool exporting = false;
    bool merging = false;
  };

  Badge statusBadge;
  // The status badge is drawn beside the processing one: not while the recording is
  // transcribed, when its status would say the transcript is done ("文字起こし済") or not
  // begun ("録音済") and the pass under way is its one state.
  bool showsStatusBadge = true;
  std::optional<Badge> processingBadge;
  std::optional<Badge> audioDeletedBadge;
  std::optional<Badge> driveBadge;

  RecordingPresentation(RecordingStatus status, BusyFlags busy, bool audioDeleted,
                        const std::optional<DrivePublishState>& drive, platform::Date now);

  bool operator==(const RecordingPresentation&) const = default;

  static Badge statusBadgeFor(RecordingStatus status);
  static std::optional<Badge> processingBadgeFor(RecordingStatus status, BusyFlags busy);
  static std::optional<Badge> driveBadgeFor(const std::optional<DrivePublishState>& state, platform::Date now);
};

}  // namespace ostrel
