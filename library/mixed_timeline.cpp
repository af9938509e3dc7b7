/*
 * Turns the signed offset between two tracks into start delays that are not negative.
 */
#include "library/mixed_timeline.h"

#include <algorithm>

namespace ostrel {

MixedTimeline MixedTimeline::aligned(double speakerOffset, double micDuration, double speakerDuration,
                                     bool hasSpeaker) {
  double offset = hasSpeaker ? speakerOffset : 0;
  // At most one delay is above zero: an offset of -2 gives the microphone 2 and the speaker 0.
  return {std::max(-offset, 0.0), std::max(offset, 0.0), micDuration, hasSpeaker ? speakerDuration : 0, hasSpeaker};
}

double MixedTimeline::duration() const { return std::max(micDelay + micDuration, speakerDelay + speakerDuration); }

}  // namespace ostrel
