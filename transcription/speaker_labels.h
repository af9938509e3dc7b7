#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/model/transcript_segment.h"
#include "transcription/labelled_span.h"

namespace ostrel {

// The label of the span overlapping [start, end] most (the first on ties); without any
// positive overlap the nearest span's (the first on ties); nothing without spans.
std::optional<std::string> speakerLabel(double start, double end, const std::vector<LabelledSpan>& spans);

// Gives each segment of `channels` the label of its best span. Without `force`, spans that
// name fewer than two speakers label nothing.
std::vector<TranscriptSegment> labelSegments(const std::vector<TranscriptSegment>& segments,
                                             const std::vector<LabelledSpan>& spans,
                                             const TranscriptChannelSet& channels, bool force);

// Divides segments of `channels` that carry an id and words where the words' speaker
// changes; groups under 0.3 s are absorbed by their neighbour. Pieces keep the id and carry
// the undivided segment as their origin.
std::vector<TranscriptSegment> splitSegmentsAtSpeakerChanges(const std::vector<TranscriptSegment>& segments,
                                                             const std::vector<LabelledSpan>& spans,
                                                             const TranscriptChannelSet& channels);

// Joins the pieces of earlier divisions back into whole, unlabelled segments.
std::vector<TranscriptSegment> coalesceSplitSegments(const std::vector<TranscriptSegment>& segments);

// The number of distinct names among the spans.
std::size_t distinctSpeakerCount(const std::vector<LabelledSpan>& spans);

}  // namespace ostrel
