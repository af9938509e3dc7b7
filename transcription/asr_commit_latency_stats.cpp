/*
 * Collects commit latencies for a stream and reduces them to a small JSON summary. record updates
 * the count, the maximum and a capped sample list; summary takes its percentiles from that list,
 * and jsonObject joins the summaries of two streams.
 */
#include "transcription/asr_commit_latency_stats.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

double roundedToHundredths(double value) { return std::round(value * 100) / 100; }

void ASRCommitLatencyStats::record(double seconds) {
  if (!std::isfinite(seconds)) return;
  ++count;
  const double value = seconds < 0 ? 0 : seconds;
  maxSeconds = std::max(maxSeconds, value);
  // Once the list is full, count and maxSeconds still follow every finite latency, but the
  // percentiles describe only the first 4,096.
  if (samples.size() < kMaxSamples) samples.push_back(value);
}

std::optional<double> ASRCommitLatencyStats::percentile(double p) const {
  if (samples.empty()) return std::nullopt;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const auto n = static_cast<std::int64_t>(sorted.size());
  // With five samples and p = 0.5, ceil(2.5) = 3 picks index 2, the median. The clamp below keeps
  // p = 0 on the first sample and p above 1 on the last.
  const auto k = static_cast<std::int64_t>(std::ceil(p * static_cast<double>(n)));
  const auto index = std::min(std::max<std::int64_t>(k - 1, 0), n - 1);
  return sorted[static_cast<std::size_t>(index)];
}

std::optional<JSONValue> ASRCommitLatencyStats::summary() const {
  const auto p50 = percentile(0.5);
  const auto p90 = percentile(0.9);
  if (count <= 0 || !p50 || !p90) return std::nullopt;
  return JSONValue(JSONValue::Object{
      {"count", count},
      {"p50", roundedToHundredths(*p50)},
      {"p90", roundedToHundredths(*p90)},
      {"max", roundedToHundredths(maxSeconds)},
  });
}

std::optional<JSONValue> ASRCommitLatencyStats::jsonObject(const std::optional<ASRCommitLatencyStats>& mic,
                                                           const std::optional<ASRCommitLatencyStats>& speaker) {
  JSONValue::Object object;
  if (mic) {
    if (auto summary = mic->summary()) object.emplace("mic", std::move(*summary));
  }
  if (speaker) {
    if (auto summary = speaker->summary()) object.emplace("speaker", std::move(*summary));
  }
  if (object.empty()) return std::nullopt;
  return JSONValue(std::move(object));
}

}  // namespace ostrel
