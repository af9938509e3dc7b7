/*
 * Converts times to frames for a diarization segment and supplies the edits used when segments
 * grow or join. The frame bounds are the stored truth: times and durations are derived from them,
 * so a segment built from times snaps to the frame grid. Edits only widen a span.
 */
#include "vantrel/diarization/timeline/diarizer_segment.h"

#include <algorithm>
#include <cmath>

#include "vantrel/diarization/speakers/speaker.h"

namespace vantrel {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool isFinalized, float frameDurationSeconds, float activity)
    : id(randomUuidText()),
      speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(isFinalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool isFinalized,
                                           float frameDurationSeconds, float activity) {
  // With 0.08 s frames, 1.2 s to 2.5 s gives 15 and 31.25, stored as frames 15 to 31; endTime()
  // then reports 2.48 s, not 2.5.
  const float start = startTime / frameDurationSeconds;
  const float end = endTime / frameDurationSeconds;
  return DiarizerSegment(speakerIndex, static_cast<std::int64_t>(std::round(start)),
                         static_cast<std::int64_t>(std::round(end)), isFinalized, frameDurationSeconds, activity);
}

bool DiarizerSegment::overlaps(const DiarizerSegment& other) const {
  return endFrame >= other.startFrame && other.endFrame >= startFrame;
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
  // Both weights are read before the bounds move, since frameCount() derives from them. Ten frames
  // at 0.6 absorbing thirty at 0.8 give 0.75; two empty segments give 0 instead of a division by
  // zero.
  const auto own = static_cast<float>(frameCount());
  const auto theirs = static_cast<float>(other.frameCount());
  activity = own + theirs > 0 ? (activity * own + other.activity * theirs) / (own + theirs) : 0.0f;
  startFrame = std::min(startFrame, other.startFrame);
  endFrame = std::max(endFrame, other.endFrame);
}

// A frame inside the span changes nothing, and activity is left as it was.
void DiarizerSegment::extendEnd(std::int64_t frame) { endFrame = std::max(endFrame, frame); }
void DiarizerSegment::extendStart(std::int64_t frame) { startFrame = std::min(startFrame, frame); }

bool DiarizerSegment::operator<(const DiarizerSegment& other) const {
  if (startFrame != other.startFrame) return startFrame < other.startFrame;
  if (endFrame != other.endFrame) return endFrame < other.endFrame;
  return speakerIndex < other.speakerIndex;
}

}  // namespace vantrel
