#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/caption_line.h"
#include "library/model/transcript.h"
#include "platform/core/date.h"

namespace ostrel {

// The plain-text and Markdown documents of a transcript, and the live text of a running
// recording. Time zones are IANA identifiers.
namespace TranscriptExport {

// The not yet final text of one channel of a running recording.
struct VolatileTail {
  TranscriptChannel channel = TranscriptChannel::mic;
  std::string text;

  bool operator==(const VolatileTail&) const = default;
};

// `offsetSeconds` is added to every row time.
std::string plainTextDocument(const Transcript& transcript, std::string_view title, platform::Date startDate,
                              std::string_view timeZone, double durationSeconds, double offsetSeconds);

// `snapshotSeconds` only for a running recording, with its volatile tails.
std::string markdownDocument(const Transcript& transcript, std::string_view title, platform::Date startDate,
                             std::string_view timeZone, std::optional<double> snapshotSeconds,
                             const std::vector<VolatileTail>& tails, double durationSeconds, double offsetSeconds);

std::string speakerLabelNote(const Transcript& transcript, bool micOnly);

// The Markdown snapshot of a running recording, with speakers from Meet captions where
// they name at least two people; nothing when there is no text at all.
std::optional<std::string> liveText(const std::vector<TranscriptSegment>& committedSegments,
                                    const std::vector<CaptionLine>& captionLines,
                                    const std::map<TranscriptChannel, std::string>& volatileByChannel,
                                    std::string_view detectedLocale, std::string_view title, platform::Date startDate,
                                    double elapsedSeconds, std::optional<double> meetCodeSinceSeconds,
                                    std::string_view timeZone);

// "[m:ss]" or "[h:mm:ss]" of the time, truncated to whole seconds; negative shows as 0.
std::string bracketedTimeLabel(double seconds);

}  // namespace TranscriptExport

}  // namespace ostrel
