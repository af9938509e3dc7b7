#pragma once

#include <set>
#include <string>
#include <vector>

#include "library/model/transcript_segment.h"

namespace ostrel {

// Who spoke from when to when, in seconds on the transcript's axis.
struct LabelledSpan {
  std::string who;
  double start = 0;
  double end = 0;

  bool operator==(const LabelledSpan&) const = default;
};

using TranscriptChannelSet = std::set<TranscriptChannel>;

}  // namespace ostrel
