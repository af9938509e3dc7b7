#pragma once

#include <optional>
#include <string>
#include <vector>

#include "transcription/labelled_span.h"

namespace ostrel {

struct SpeakerLabelApplyResult {
  // "failed" when the labelled transcript could not be written.
  std::optional<std::string> failureReason;
  // True only when the labelled transcript was written.
  bool applied = false;

  bool operator==(const SpeakerLabelApplyResult&) const = default;
};

// Rewrites transcript.json of the recording with labels from `spans` on `channels`: earlier
// pieces are joined, old labels of those channels cleared, segments divided at speaker
// changes, sorted and labelled. Nothing is written when no segment gets a label (and,
// without `force`, when the spans name fewer than two speakers); a failed write leaves the
// old file.
SpeakerLabelApplyResult applySpeakerLabelsToTranscript(const std::string& recordingID,
                                                       const std::vector<LabelledSpan>& spans,
                                                       const std::string& labelSource,
                                                       const TranscriptChannelSet& channels, bool force = false);

}  // namespace ostrel
