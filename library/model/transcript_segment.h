#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The audio track a transcript segment came from.
enum class TranscriptChannel { mic, speaker, mixed };

std::string_view transcriptChannelName(TranscriptChannel channel);
std::optional<TranscriptChannel> transcriptChannelFromName(std::string_view name);

// One recognised word; times on the segment's axis. Stored as "s", "e", "t", "c".
struct TranscriptWord {
  double startSeconds = 0;
  double endSeconds = 0;
  std::string text;
  std::optional<double> confidence;

  // Texts compare under canonical equivalence.
  friend bool operator==(const TranscriptWord& a, const TranscriptWord& b);
};

// Span and confidence of a whole segment, kept on each piece when labelling divides it.
struct SegmentOrigin {
  double startSeconds = 0;
  double endSeconds = 0;
  std::optional<double> confidence;

  bool operator==(const SegmentOrigin&) const = default;
};

// One stretch of recognised speech in transcript.json.
struct TranscriptSegment {
  double startSeconds = 0;
  double endSeconds = 0;
  TranscriptChannel channel = TranscriptChannel::mic;
  std::string text;
  std::optional<std::string> who;
  std::optional<double> confidence;
  // Upper-case UUID given at finalisation; every piece of a divided segment keeps it.
  std::optional<std::string> id;
  std::optional<std::vector<TranscriptWord>> words;
  // Present only on pieces of a divided segment.
  std::optional<SegmentOrigin> origin;

  // A copy with every time (segment, words, origin) moved by `seconds`.
  TranscriptSegment shifted(double seconds) const;

  // By start ascending; equal starts keep their input order.
  static std::vector<TranscriptSegment> stableSortedByStart(std::vector<TranscriptSegment> segments);

  // All fields; texts compare under canonical equivalence.
  friend bool operator==(const TranscriptSegment& a, const TranscriptSegment& b);
};

// Equal as Unicode strings: byte-equal, or equal once both are in NFC.
bool unicodeTextEqual(std::string_view a, std::string_view b);

}  // namespace ostrel
