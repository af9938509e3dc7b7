// The detail screen's work that follows the player, for a two-hour meeting of 3,000
// transcript segments: the current-row scan run at every position update (ten a second
// while playing), the rows' speaker chips built at a reload, and the 600 waveform bars
// drawn at every position update.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "ui/detail/detail_rules.h"

namespace {

using namespace ostrel;

// At one segment every 2.4 s, 3,000 segments cover 7,200 s, which is two hours.
constexpr int kSegments = 3000;

// Builds the same meeting on each call. Segments last 2.2 s with a 0.2 s gap; every third one is
// on the mic channel and has no speaker name. The others are named by parity, so segment 1 gets
// the first name, 2 the second, 3 none and 4 the second.
std::vector<TranscriptSegment> meeting() {
  std::vector<TranscriptSegment> segments;
  for (int i = 0; i < kSegments; ++i) {
    TranscriptSegment s;
    s.startSeconds = i * 2.4;
    s.endSeconds = s.startSeconds + 2.2;
    s.channel = i % 3 == 0 ? TranscriptChannel::mic : TranscriptChannel::speaker;
    if (s.channel == TranscriptChannel::speaker) s.who = i % 2 ? "話者1" : "話者2";
    s.text = "見積もりの条件について確認します。納期は来月末です。";
    segments.push_back(std::move(s));
  }
  return segments;
}

// The display rows are rebuilt inside the loop, so their cost is part of the figure along with the
// scan.
void BM_CurrentRowAtAPositionUpdate(benchmark::State& state) {
  const auto segments = meeting();
  double t = 0;
  for (auto _ : state) {
    const auto rows = TranscriptDisplayRow::rows(segments);
    auto current = DetailRules::currentTranscriptRowID(rows, t, 0.8);
    benchmark::DoNotOptimize(current);
    // One step is 0.1 s of playback. The library chooses the iteration count, so the time wraps
    // after 7,000 s to stay within the meeting.
    t = t > 7000 ? 0 : t + 0.1;
  }
}
BENCHMARK(BM_CurrentRowAtAPositionUpdate)->Unit(benchmark::kMillisecond);

void BM_SpeakerChipsAtAReload(benchmark::State& state) {
  const auto segments = meeting();
  // Keyed by segment index and filled only for named segments. Segment 7 is named and divisible by
  // 7, so it gets the low tier; segment 21 is a mic segment and gets no entry.
  std::map<std::size_t, SpeakerLabelConfidence::Tier> tiers;
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (segments[i].who) tiers[i] = i % 7 ? SpeakerLabelConfidence::Tier::high : SpeakerLabelConfidence::Tier::low;
  const std::map<std::string, std::string> refs{{"話者1", "S1"}, {"話者2", "S2"}};
  for (auto _ : state) {
    // Summing over the chips uses each result, so the calls cannot be dropped as dead code.
    int menus = 0;
    for (const auto& row : TranscriptDisplayRow::rows(segments)) {
      const auto chip = DetailRules::speakerChip(row, DetailRules::rowConfidenceTier(row, tiers),
                                                 DiarizationAudioSource::speaker, true, refs);
      menus += chip.menuRef.has_value();
    }
    benchmark::DoNotOptimize(menus);
  }
}
BENCHMARK(BM_SpeakerChipsAtAReload)->Unit(benchmark::kMillisecond);

void BM_WaveformBarsAtAPositionUpdate(benchmark::State& state) {
  std::vector<float> peaks(DetailRules::kPeakBins);
  // A repeating ramp from 0 to 16/17, so the peaks stay below 1.
  for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = static_cast<float>(i % 17) / 17.0f;
  double progress = 0;
  for (auto _ : state) {
    auto bars = DetailRules::playerBars(peaks, 900, 64, progress);
    benchmark::DoNotOptimize(bars);
    // Moves the played part by a thousandth per iteration, so successive calls get different
    // input; it restarts once it has passed 1.
    progress = progress > 1 ? 0 : progress + 0.001;
  }
}
BENCHMARK(BM_WaveformBarsAtAPositionUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
