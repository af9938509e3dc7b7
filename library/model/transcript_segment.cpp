/*
 * Maps audio channels to and from their stored names and gives words and segments their equality,
 * shift and ordering. Both equality operators compare numbers exactly and pass texts through
 * unicodeTextEqual, so two spellings of the same accented letter do not make records differ.
 * Shifting and sorting build new segments and leave the caller's own untouched unless it moves
 * them in.
 */
#include "library/model/transcript_segment.h"

#include <algorithm>
#include <numeric>

#include "platform/text/normalization.h"

namespace ostrel {

std::string_view transcriptChannelName(TranscriptChannel channel) {
  switch (channel) {
    case TranscriptChannel::mic: return "mic";
    case TranscriptChannel::speaker: return "speaker";
    case TranscriptChannel::mixed: return "mixed";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "mic";
}

std::optional<TranscriptChannel> transcriptChannelFromName(std::string_view name) {
  if (name == "mic") return TranscriptChannel::mic;
  if (name == "speaker") return TranscriptChannel::speaker;
  if (name == "mixed") return TranscriptChannel::mixed;
  return std::nullopt;
}

bool unicodeTextEqual(std::string_view a, std::string_view b) {
  // Byte equality is tried first, so normalization runs only for texts whose bytes differ.
  return a == b || platform::text::Normalization::canonicallyEqual(a, b);
}

namespace {

bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || unicodeTextEqual(*a, *b);
}

}  // namespace

bool operator==(const TranscriptWord& a, const TranscriptWord& b) {
  return a.startSeconds == b.startSeconds && a.endSeconds == b.endSeconds && a.confidence == b.confidence &&
         unicodeTextEqual(a.text, b.text);
}

bool operator==(const TranscriptSegment& a, const TranscriptSegment& b) {
  return a.startSeconds == b.startSeconds && a.endSeconds == b.endSeconds && a.channel == b.channel &&
         a.confidence == b.confidence && a.id == b.id && a.origin == b.origin && a.words == b.words &&
         unicodeTextEqual(a.text, b.text) && optionalTextEqual(a.who, b.who);
}

TranscriptSegment TranscriptSegment::shifted(double seconds) const {
  TranscriptSegment copy = *this;
  copy.startSeconds += seconds;
  copy.endSeconds += seconds;
  if (copy.words) {
    for (TranscriptWord& word : *copy.words) {
      word.startSeconds += seconds;
      word.endSeconds += seconds;
    }
  }
  if (copy.origin) {
    copy.origin->startSeconds += seconds;
    copy.origin->endSeconds += seconds;
  }
  return copy;
}

std::vector<TranscriptSegment> TranscriptSegment::stableSortedByStart(std::vector<TranscriptSegment> segments) {
  std::vector<std::size_t> order(segments.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::sort does not keep equal elements in order, so the input index breaks ties: starts 5, 2,
  // 5 give the order 1, 0, 2.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double sa = segments[a].startSeconds;
    const double sb = segments[b].startSeconds;
    if (sa < sb) return true;
    if (sb < sa) return false;
    return a < b;
  });
  std::vector<TranscriptSegment> sorted;
  sorted.reserve(segments.size());
  // Each index occurs once in the order, so no segment is moved from twice.
  for (std::size_t index : order) sorted.push_back(std::move(segments[index]));
  return sorted;
}

}  // namespace ostrel
