#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/model/caption_line.h"
#include "platform/core/date.h"
#include "transcription/speaker_label_application.h"

namespace ostrel {

// The spool of one Meet code in file order; lines that do not decode (a line still being
// written among them) are skipped. Empty for a missing or unreadable file, or a code that
// is not in the Meet shape.
std::vector<CaptionLine> readMeetCaptions(const std::string& code);
// Deletes spool files last modified more than 48 h before `now`.
void pruneMeetCaptionSpool(platform::Date now);
// A caption's span on the recording's axis: shifted 1.2 s earlier, widened 0.75 s each side.
std::optional<std::pair<double, double>> captionLineSpan(const CaptionLine& line, platform::Date recordingStart,
                                                         double duration);

using SpeakerLabelWriter = std::function<SpeakerLabelApplyResult(
    const std::string& recordingID, const std::vector<LabelledSpan>& spans, const std::string& labelSource,
    const TranscriptChannelSet& channels, bool force)>;

// Names the far-end speakers of a finished Meet recording from its spool; (nothing, false)
// when nothing was handed to the writer. Blocking file work: call off the main thread.
SpeakerLabelApplyResult labelSpeakersFromMeetCaptions(const std::string& recordingID, platform::Date now,
                                                      const SpeakerLabelWriter& writer = applySpeakerLabelsToTranscript);

}  // namespace ostrel
