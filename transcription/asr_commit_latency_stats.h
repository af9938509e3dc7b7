#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "library/model/json_value.h"

namespace ostrel {

// How far behind the audio each committed recognition result of one stream arrived.
struct ASRCommitLatencyStats {
  static constexpr std::size_t kMaxSamples = 4096;

  std::int64_t count = 0;
  double maxSeconds = 0;
  std::vector<double> samples;  // the first 4,096 latencies, in arrival order

  bool operator==(const ASRCommitLatencyStats&) const = default;

  // Non-finite latencies are ignored; negative ones count as 0.
  void record(double seconds);
  // Nearest rank over the kept samples; nothing without samples.
  std::optional<double> percentile(double p) const;
  // {count, p50, p90, max} with two decimals; nothing before the first record.
  std::optional<JSONValue> summary() const;
  // {mic, speaker}, each key only with its stream's summary; nothing when neither has one.
  static std::optional<JSONValue> jsonObject(const std::optional<ASRCommitLatencyStats>& mic,
                                             const std::optional<ASRCommitLatencyStats>& speaker);
};

// round(v × 100) / 100, halves away from zero.
double roundedToHundredths(double value);

}  // namespace ostrel
