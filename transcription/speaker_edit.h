#pragma once

#include <string>
#include <variant>

#include "platform/clock/clock.h"
#include "transcription/speaker_label_application.h"

namespace ostrel {

// One correction of the speakers from the detail screen, against the current run's refs.
struct SpeakerEdit {
  struct Rename {
    std::string ref;
    std::string newName;
  };
  // A segment's range on the transcript's axis, given to `toRef`.
  struct Reassign {
    double segmentStart = 0;
    double segmentEnd = 0;
    std::string toRef;
  };
  struct Merge {
    std::string fromRef;
    std::string intoRef;
  };
  std::variant<Rename, Reassign, Merge> change;

  // Each records the edit in speaker-edits.json and relabels the transcript with labelling
  // forced. Not applied without speakers.json. An edits file that does not decode is kept
  // aside as "speaker-edits.json.unreadable-<yyyyMMdd-HHmmss>" before fresh edits replace
  // it; when it cannot be kept, the edit is refused ("failed", nothing written).
  static SpeakerLabelApplyResult applyRename(const std::string& recordingID, const std::string& ref,
                                             const std::string& displayName, platform::Clock& clock);
  static SpeakerLabelApplyResult applyReassign(const std::string& recordingID, const std::string& ref,
                                               double speakerOffset, double start, double end, platform::Clock& clock);
  static SpeakerLabelApplyResult applyMerge(const std::string& recordingID, const std::string& from,
                                            const std::string& into, platform::Clock& clock);
};

}  // namespace ostrel
