/*
 * Relabels a stored transcript in one pass: read, transform in memory, write back. Earlier
 * divisions are undone and old labels cleared before the segments are divided, sorted and labelled
 * again, so the result does not build on a previous labelling. The file is touched only at the
 * end, once at least one segment on the requested channels has a label.
 */
#include "transcription/speaker_label_application.h"

#include "library/model/sidecar_writers.h"
#include "platform/log/logger.h"
#include "transcription/speaker_labels.h"
#include "transcription/transcript_file.h"

namespace ostrel {

namespace {

const platform::log::Logger& speakerLabelApplicationLog() {
  static const platform::log::Logger instance("SpeakerLabeling");
  return instance;
}

}  // namespace

SpeakerLabelApplyResult applySpeakerLabelsToTranscript(const std::string& recordingID,
                                                       const std::vector<LabelledSpan>& spans,
                                                       const std::string& labelSource,
                                                       const TranscriptChannelSet& channels, bool force) {
  auto transcript = readTranscriptFile(recordingID);
  if (!transcript) {
    speakerLabelApplicationLog().info("apply noop: transcript missing (id=" + recordingID + " labelSource=" + labelSource + ")");
    return {};
  }
  std::vector<TranscriptSegment> segments = coalesceSplitSegments(transcript->segments);
  for (TranscriptSegment& segment : segments) {
    // Must come before labelling: labelSegments can return its input unchanged, and labels left
    // over from before would then be counted as assigned below.
    if (channels.contains(segment.channel)) segment.who.reset();
  }
  // Dividing comes before labelling so that each piece is matched to a span by its own time range.
  segments = splitSegmentsAtSpeakerChanges(segments, spans, channels);
  // Pieces start at their first word, not at the old segment start, so dividing can upset the
  // order by start time.
  segments = TranscriptSegment::stableSortedByStart(std::move(segments));
  segments = labelSegments(segments, spans, channels, force);

  std::size_t assigned = 0;
  for (const TranscriptSegment& segment : segments) {
    if (channels.contains(segment.channel) && segment.who) ++assigned;
  }
  if (assigned == 0) {
    speakerLabelApplicationLog().info("apply noop: distinct who < 2 or zero assigned (id=" + recordingID + " labelSource=" + labelSource +
                  " distinct=" + std::to_string(distinctSpeakerCount(spans)) + " spans=" +
                  std::to_string(spans.size()) + " assigned=0)");
    return {};
  }
  // Only the segments and the label source are replaced; the rest of the transcript is written
  // back as it was read.
  transcript->segments = std::move(segments);
  transcript->labelSource = labelSource;
  auto written = writeTranscriptFile(*transcript, recordingID);
  if (!written) {
    speakerLabelApplicationLog().error("apply write failed: " + written.error().description() + " (id=" + recordingID +
                   " labelSource=" + labelSource + ")");
    return {"failed", false};
  }
  speakerLabelApplicationLog().info("apply success: id=" + recordingID + " labelSource=" + labelSource +
                " assigned=" + std::to_string(assigned));
  return {std::nullopt, true};
}

}  // namespace ostrel
