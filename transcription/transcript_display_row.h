#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/model/transcript_segment.h"

namespace ostrel {

// One row of a shown or copied transcript: pieces of one divided segment joined back while
// they keep their speaker.
struct TranscriptDisplayRow {
  // "<segment id>#<k>" for the k-th row of a segment id, else "idx:<index of the first segment>".
  std::string id;
  std::vector<std::size_t> segmentIndices;
  double startSeconds = 0;
  double endSeconds = 0;
  // The range an edit of this row applies to: the whole undivided segment when the row
  // holds all of its pieces, else the row's own times.
  double editStartSeconds = 0;
  double editEndSeconds = 0;
  TranscriptChannel channel = TranscriptChannel::mic;
  std::optional<std::string> who;
  std::string text;
  // Duration-weighted mean over the joined segments that have one.
  std::optional<double> confidence;

  bool operator==(const TranscriptDisplayRow&) const = default;

  static std::vector<TranscriptDisplayRow> rows(const std::vector<TranscriptSegment>& segments);
};

// (characters of segments not on the speaker channel, characters of speaker segments), in
// UTF-16 code units.
std::pair<std::size_t, std::size_t> transcriptCharacterCountsByChannel(const std::vector<TranscriptSegment>& segments);

// No segment is labelled and at most 5 % of the characters are on the speaker channel.
bool transcriptIsEffectivelyMicOnly(const std::vector<TranscriptSegment>& segments);

}  // namespace ostrel
