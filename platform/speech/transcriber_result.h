#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/media/media_time.h"
#include "platform/media/pcm_buffer.h"

namespace platform::speech {

// A span of the analyzer's time line in seconds.
struct TimeRange {
  double start = 0;
  double duration = 0;

  double end() const { return start + duration; }
  bool operator==(const TimeRange&) const = default;
};

// Recognised text as runs; its characters are the runs' texts joined.
struct AttributedText {
  struct Run {
    std::string text;
    std::optional<TimeRange> audioTimeRange;
    std::optional<double> transcriptionConfidence;
    bool operator==(const Run&) const = default;
  };
  std::vector<Run> runs;

  std::string characters() const;
  bool operator==(const AttributedText&) const = default;
};

struct TranscriberResult {
  TimeRange range;
  bool isFinal = false;
  AttributedText text;
};

// One buffer for the analyzer. Without a start time it continues where the previous ended.
struct AnalyzerInput {
  media::PcmBuffer buffer;
  std::optional<media::MediaTime> bufferStartTime;
};

}  // namespace platform::speech
