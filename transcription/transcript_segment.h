#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The audio track a transcript segment came from.
enum class TranscriptChannel { mic, speaker, mixed };

// One segment of a transcript: the fields the backend clients put on the wire.
struct TranscriptSegment {
  double startSeconds = 0;
  double endSeconds = 0;
  TranscriptChannel channel = TranscriptChannel::mic;
  std::string text;
  std::optional<std::string> who;
  std::optional<double> confidence;

  bool operator==(const TranscriptSegment&) const = default;
};

}  // namespace ostrel
