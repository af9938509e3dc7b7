#pragma once

namespace ostrel {

// The two choices that transcribing a stored recording again records.
struct RetranscribePlan {
  // dual: the microphone and system-audio files separately, as channels mic and speaker;
  // micOnlyMixed: only the microphone file, as channel mixed.
  enum class Mode { dual, micOnlyMixed };
  // Where the offset that places the system-audio track on the recording's time axis comes
  // from: the value stored with the recording, an estimate from the ends of both tracks, or
  // no offset at all.
  enum class OffsetSource { stored, estimatedFromEnds, zero };
};

}  // namespace ostrel
