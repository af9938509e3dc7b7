/*
 * Joins stored segments into readable rows and measures how much text sits on the speaker channel.
 * The row builder first counts how many segments carry each id, then walks the list once, joining
 * neighbours greedily and using the count to tell whether a row holds a whole divided segment. The
 * character counts feed the microphone-only test.
 */
#include "transcription/transcript_display_row.h"

#include <unordered_map>

#include "platform/text/utf16.h"
#include "transcription/confidence_mean.h"

namespace ostrel {

namespace {

// Compares with the row's first segment, not the previous one. The caller has already checked that
// first has an id and an origin, so two missing ids never match here.
bool continuesRow(const TranscriptSegment& first, const TranscriptSegment& next) {
  return next.id == first.id && next.origin && next.channel == first.channel && next.who == first.who;
}

}  // namespace

std::vector<TranscriptDisplayRow> TranscriptDisplayRow::rows(const std::vector<TranscriptSegment>& segments) {
  std::unordered_map<std::string, std::size_t> carriers;
  for (const TranscriptSegment& segment : segments) {
    if (segment.id) ++carriers[*segment.id];
  }
  // Numbers the rows of each id, so pieces split by a change of speaker become "a#0" and "a#1".
  std::unordered_map<std::string, std::size_t> rowsMade;
  std::vector<TranscriptDisplayRow> rows;
  for (std::size_t index = 0; index < segments.size();) {
    const TranscriptSegment& first = segments[index];
    std::size_t past = index + 1;
    if (first.id && first.origin) {
      while (past < segments.size() && continuesRow(first, segments[past])) ++past;
    }
    TranscriptDisplayRow row;
    std::vector<std::pair<double, double>> confidences;
    for (std::size_t i = index; i < past; ++i) {
      row.segmentIndices.push_back(i);
      row.text += segments[i].text;
      if (segments[i].confidence) {
        confidences.emplace_back(*segments[i].confidence,
                                 durationWeight(segments[i].startSeconds, segments[i].endSeconds));
      }
    }
    row.startSeconds = first.startSeconds;
    row.endSeconds = segments[past - 1].endSeconds;
    row.channel = first.channel;
    row.who = first.who;
    row.confidence = meanOfSecondComponents(confidences);
    if (first.id) {
      row.id = *first.id + "#" + std::to_string(rowsMade[*first.id]++);
    } else {
      row.id = "idx:" + std::to_string(index);
    }
    // If three segments carry id "a" and this row joins two of them, 3 == 2 fails and an edit
    // covers only the row's own times.
    const bool wholeSegment = first.id && first.origin && carriers[*first.id] == past - index;
    row.editStartSeconds = wholeSegment ? first.origin->startSeconds : row.startSeconds;
    row.editEndSeconds = wholeSegment ? first.origin->endSeconds : row.endSeconds;
    rows.push_back(std::move(row));
    index = past;
  }
  return rows;
}

std::pair<std::size_t, std::size_t> transcriptCharacterCountsByChannel(const std::vector<TranscriptSegment>& segments) {
  std::size_t other = 0;
  std::size_t speaker = 0;
  for (const TranscriptSegment& segment : segments) {
    (segment.channel == TranscriptChannel::speaker ? speaker : other) += platform::text::Utf16::length(segment.text);
  }
  return {other, speaker};
}

bool transcriptIsEffectivelyMicOnly(const std::vector<TranscriptSegment>& segments) {
  for (const TranscriptSegment& segment : segments) {
    if (segment.who) return false;
  }
  const auto [other, speaker] = transcriptCharacterCountsByChannel(segments);
  const std::size_t total = other + speaker;
  // Mixed segments count as other. 5 speaker characters in 100 pass, 6 do not, and a transcript
  // without characters is not microphone-only.
  return total > 0 && double(speaker) / double(total) <= 0.05;
}

}  // namespace ostrel
