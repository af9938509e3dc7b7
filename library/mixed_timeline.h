#pragma once

namespace ostrel {

// Where a recording's two tracks lie on the common play time line, in seconds.
struct MixedTimeline {
  double micDelay = 0;
  double speakerDelay = 0;
  double micDuration = 0;
  double speakerDuration = 0;
  bool hasSpeaker = false;

  bool operator==(const MixedTimeline&) const = default;

  // The offset is from the start of the microphone track to the start of the system
  // audio; the earlier track starts at 0.
  static MixedTimeline aligned(double speakerOffset, double micDuration, double speakerDuration, bool hasSpeaker);
  double duration() const;
};

}  // namespace ostrel
