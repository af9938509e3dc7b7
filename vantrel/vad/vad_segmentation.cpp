// Speech segments from per-chunk probabilities, and the streaming start and end events.
#include <algorithm>
#include <cmath>

#include "vantrel/vad/vad_manager.h"

namespace vantrel {
namespace {

using platform::fail;
constexpr double kRate = 16000;

// The cast drops any fraction of a sample, so 0.25 s gives 4000 and a duration shorter than one
// sample gives 0.
std::int64_t samplesOf(double seconds) { return static_cast<std::int64_t>(seconds * kRate); }

bool valid(double value, double low) { return !std::isnan(value) && value >= low; }
bool unit(float value) { return !std::isnan(value) && value >= 0.0f && value <= 1.0f; }

}  // namespace

// Returns no configuration if any value is NaN or out of range. Durations may be zero, except the
// maximum speech duration, which must be positive and may be infinite to mean no limit; the
// thresholds must lie between 0 and 1.
std::optional<VadSegmentationConfig> VadSegmentationConfig::make(
    double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration, double speechPadding,
    float silenceThresholdForSplit, std::optional<float> negativeThreshold, float negativeThresholdOffset,
    double minSilenceAtMaxSpeech, bool useMaxPossibleSilenceAtMaxSpeech) {
  if (!valid(minSpeechDuration, 0) || !valid(minSilenceDuration, 0) || std::isnan(maxSpeechDuration) ||
      maxSpeechDuration <= 0 || !valid(speechPadding, 0) || !unit(silenceThresholdForSplit) ||
      (negativeThreshold && !unit(*negativeThreshold)) || std::isnan(negativeThresholdOffset) ||
      negativeThresholdOffset < 0 || !valid(minSilenceAtMaxSpeech, 0)) {
    return std::nullopt;
  }
  return VadSegmentationConfig{minSpeechDuration, minSilenceDuration,       maxSpeechDuration,
                               speechPadding,     silenceThresholdForSplit, negativeThreshold,
                               negativeThresholdOffset, minSilenceAtMaxSpeech, useMaxPossibleSilenceAtMaxSpeech};
}

// An explicit negative threshold replaces the manager's default: 0.35 with an offset of 0.15 gives
// 0.5 whatever `defaultThreshold` is. The cap at 1 keeps the result within the range of a
// probability.
float VadSegmentationConfig::speechThreshold(float defaultThreshold) const {
  if (!negativeThreshold) return defaultThreshold;
  return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
}

// The floor of 0.01 keeps the threshold above zero when the offset exceeds the speech threshold,
// as with 0.1 and 0.15; at zero or below, no probability could count as silence.
float VadSegmentationConfig::effectiveNegativeThreshold(float speechThreshold) const {
  if (negativeThreshold) return *negativeThreshold;
  return std::max(speechThreshold - negativeThresholdOffset, 0.01f);
}

std::int64_t VadSegmentationConfig::minSpeechSamples() const { return samplesOf(minSpeechDuration); }
std::int64_t VadSegmentationConfig::minSilenceSamples() const { return samplesOf(minSilenceDuration); }
std::int64_t VadSegmentationConfig::paddingSamples() const { return samplesOf(speechPadding); }
std::int64_t VadSegmentationConfig::candidateSilenceSamples() const { return samplesOf(minSilenceAtMaxSpeech); }
std::optional<std::int64_t> VadSegmentationConfig::maxSpeechSamples() const {
  if (std::isinf(maxSpeechDuration)) return std::nullopt;
  // Leaves room for one chunk and for padding on both sides. For 14 s with 0.25 s of padding this
  // is 224000 - 4096 - 8000 = 211904 samples; limits too short for that become 0.
  return std::max<std::int64_t>(0, samplesOf(maxSpeechDuration) - VadManager::chunkSize - 2 * paddingSamples());
}

// Walks the chunks as a two-state machine, where chunk i stands for position i * 4096. Speech
// opens at a probability of T or more and closes once silence below N has lasted `minSilence`; a
// value from N up to T neither starts, ends nor cancels a silence. With T = 0.5, N = 0.35 and a
// minimum silence of 4096, the values 0.9, 0.9, 0.1, 0.1 mark the silence at 8192 and close at
// 12288, giving the range 0 to 8192 if that is long enough.
std::vector<std::pair<std::int64_t, std::int64_t>> VadManager::speechSampleRanges(
    const std::vector<float>& probabilities, std::int64_t total, const VadSegmentationConfig& config, float T) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  if (probabilities.empty()) return ranges;
  const float N = config.effectiveNegativeThreshold(T);
  const std::int64_t minSpeech = config.minSpeechSamples();
  const std::int64_t minSilence = config.minSilenceSamples();
  const std::int64_t padding = config.paddingSamples();
  const std::int64_t candidateLength = config.candidateSilenceSamples();
  const std::optional<std::int64_t> maxSpeech = config.maxSpeechSamples();

  bool triggered = false;
  std::int64_t start = 0;
  std::optional<std::int64_t> tempEnd;
  std::optional<float> lowest;
  std::vector<CandidateSilence> candidates;
  // Drops ranges shorter than the minimum, measured before padding and before the end is limited
  // to the audio.
  auto keep = [&](std::int64_t end) {
    if (end > start && end - start >= minSpeech) ranges.emplace_back(start, std::min(end, total));
  };
  auto close = [&] {
    triggered = false;
    tempEnd.reset();
    lowest.reset();
  };

  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const float p = probabilities[i];
    const std::int64_t pos = static_cast<std::int64_t>(i) * chunkSize;
    if (!triggered) {
      if (p >= T) {
        triggered = true;
        start = pos;
        tempEnd.reset();
        lowest.reset();
      }
      continue;
    }
    if (p >= T) {
      // A silence becomes a possible cut only when speech resumes after it, since its length is
      // known only then. `lowest` records how quiet it became.
      if (tempEnd && pos - *tempEnd > candidateLength) {
        candidates.push_back({*tempEnd, pos - *tempEnd, lowest.value_or(1.0f)});
      }
      tempEnd.reset();
      lowest.reset();
    }
    if (maxSpeech && pos - start > *maxSpeech) {
      // Cut at the longest clear silence, else by the configured fallback.
      const CandidateSilence* cut = nullptr;
      for (const auto& c : candidates) {
        // The strict comparison keeps the earlier of two equally long silences.
        if (c.minProbability <= config.silenceThresholdForSplit && (!cut || c.duration > cut->duration)) cut = &c;
      }
      if (!cut && !candidates.empty()) {
        if (config.useMaxPossibleSilenceAtMaxSpeech) {
          for (const auto& c : candidates) {
            if (!cut || c.duration > cut->duration) cut = &c;
          }
        } else {
          cut = &candidates.back();
        }
      }
      // Copied by value because `cut` points into `candidates`, which is cleared before the
      // position is used for the last time.
      const std::optional<CandidateSilence> chosen = cut ? std::optional(*cut) : std::nullopt;
      keep(chosen ? chosen->start : pos);
      candidates.clear();
      if (!chosen || chosen->start + chosen->duration >= pos) {
        close();
        continue;
      }
      // The silence itself belongs to neither range: a cut at 81920 lasting 8192 samples ends one
      // range at 81920 and starts the next at 90112.
      start = chosen->start + chosen->duration;
      tempEnd.reset();
      lowest.reset();
      // A quiet current chunk still has to go through the silence check below, so that a new
      // pending silence starts at its position.
      if (!(p < N)) continue;
    }
    if (p < N) {
      // The end is fixed at the first quiet chunk, so the silence that confirms it is not counted
      // as speech. That first chunk measures a length of 0; a minimum of 12000 samples is reached
      // three chunks later, at 12288.
      if (!tempEnd) tempEnd = pos;
      lowest = lowest ? std::min(p, *lowest) : p;
      if (pos - *tempEnd >= minSilence) {
        keep(*tempEnd);
        close();
        candidates.clear();
      }
    }
  }
  // Speech still open when the chunks run out extends to the end of the audio, even if a silence
  // was pending.
  if (triggered && start < total && total - start >= minSpeech) ranges.emplace_back(start, total);

  return padSpeechRanges(std::move(ranges), total, padding);
}

// Expects ranges in ascending order. Each gap is measured between unpadded edges, because a step
// changes only the end of one range and the start of the next.
std::vector<std::pair<std::int64_t, std::int64_t>> VadManager::padSpeechRanges(
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges, std::int64_t total, std::int64_t padding) {
  if (ranges.empty()) return ranges;
  ranges.front().first = std::max<std::int64_t>(0, ranges.front().first - padding);
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
    auto& current = ranges[i];
    auto& next = ranges[i + 1];
    const std::int64_t gap = next.first - current.second;
    // With a padding of 4000, a gap of 4096 is too narrow for both sides, so each edge moves 2048
    // and the ranges meet without overlapping.
    if (gap < 2 * padding) {
      current.second = std::min(current.second + gap / 2, total);
      next.first = std::max<std::int64_t>(0, next.first - gap / 2);
    } else {
      current.second = std::min(current.second + padding, total);
      next.first = std::max<std::int64_t>(0, next.first - padding);
    }
  }
  ranges.back().second = std::min(ranges.back().second + padding, total);
  std::vector<std::pair<std::int64_t, std::int64_t>> clamped;
  for (auto [s, e] : ranges) {
    s = std::clamp<std::int64_t>(s, 0, total);
    e = std::clamp<std::int64_t>(e, s, total);
    if (s < e) clamped.emplace_back(s, e);
  }
  return clamped;
}

// Results must be for consecutive chunks starting at sample 0, because positions come from their
// index alone. It takes no lock, which lets segmentSpeech call it while holding the mutex.
std::vector<VadSegment> VadManager::segmentsFromResults(const std::vector<VadResult>& results, std::int64_t total,
                                                        const VadSegmentationConfig& config) const {
  std::vector<VadSegment> segments;
  if (results.empty() || total < 1) return segments;
  std::vector<float> probabilities;
  probabilities.reserve(results.size());
  for (const auto& r : results) probabilities.push_back(r.probability);
  for (auto [s, e] : speechSampleRanges(probabilities, total, config, config.speechThreshold(config_.defaultThreshold))) {
    s = std::clamp<std::int64_t>(s, 0, total);
    e = std::clamp<std::int64_t>(e, s, total);
    segments.push_back({static_cast<double>(s) / kRate, static_cast<double>(e) / kRate});
  }
  return segments;
}

VadResultOf<std::vector<VadSegment>> VadManager::segmentSpeech(const std::vector<float>& samples,
                                                               const VadSegmentationConfig& config) {
  std::lock_guard lock(mutex_);
  auto results = processAllChunks(samples);
  if (!results) return fail(results.error());
  return segmentsFromResults(*results, static_cast<std::int64_t>(samples.size()), config);
}

VadResultOf<std::vector<std::vector<float>>> VadManager::segmentSpeechAudio(const std::vector<float>& samples,
                                                                            const VadSegmentationConfig& config) {
  // The mutex must not be held here, as segmentSpeech locks it itself.
  auto segments = segmentSpeech(samples, config);
  if (!segments) return fail(segments.error());
  const auto n = static_cast<std::int64_t>(samples.size());
  std::vector<std::vector<float>> pieces;
  for (const auto& segment : *segments) {
    const std::int64_t start = std::clamp<std::int64_t>(samplesOf(segment.startTime), 0, n);
    const std::int64_t end = std::clamp<std::int64_t>(samplesOf(segment.endTime), start, n);
    pieces.emplace_back(samples.begin() + start, samples.begin() + end);
  }
  return pieces;
}

VadStreamState VadManager::makeStreamState() { return {VadState::initial(), false, std::nullopt, 0}; }

// Takes one step of a stream and returns the updated state, leaving the caller's copy as it was,
// also on failure. The state must be passed on to the next call. Minimum and maximum speech
// durations play no part here; only the thresholds, the minimum silence and the padding do.
VadResultOf<VadStreamResult> VadManager::processStreamingChunk(const std::vector<float>& chunk,
                                                               const VadStreamState& state,
                                                               const VadSegmentationConfig& config, bool returnSeconds,
                                                               int timeResolution) {
  std::lock_guard lock(mutex_);
  auto result = processChunkUnlocked(chunk, state.modelState);
  if (!result) return fail(result.error());
  const float p = result->probability;
  const auto length = static_cast<std::int64_t>(chunk.size());
  const std::int64_t P = state.processedSamples + length;
  const float T = config.speechThreshold(config_.defaultThreshold);
  const float N = config.effectiveNegativeThreshold(T);
  const std::int64_t padding = config.paddingSamples();

  VadStreamResult out;
  out.state = state;
  out.state.modelState = result->outputState;
  out.state.processedSamples = P;
  out.probability = p;
  out.stepProbabilities = std::move(result->stepProbabilities);
  if (out.stepProbabilities.empty()) out.stepProbabilities.assign(std::size_t(chunkSize / stepSize), p);
  if (p >= T) {
    out.state.tempEndSample.reset();
    if (!state.triggered) {
      out.state.triggered = true;
      // P already includes this chunk, so subtracting `length` gives its first sample, which
      // padding then moves earlier, but not below 0.
      out.event = VadStreamEvent{VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(0, P - padding - length), {}};
    }
  } else if (p < N && state.triggered) {
    // Marks the end of the first quiet chunk, not its start, which is why the event below
    // subtracts `length`. With full chunks and a padding of 1600, silence starting at the third
    // chunk sets 12288 and reports 12288 + 1600 - 4096 = 9792.
    if (!out.state.tempEndSample) out.state.tempEndSample = P;
    if (P - *out.state.tempEndSample >= config.minSilenceSamples()) {
      out.event = VadStreamEvent{VadStreamEvent::Kind::speechEnd,
                                 std::max<std::int64_t>(0, *out.state.tempEndSample + padding - length), {}};
      out.state.tempEndSample.reset();
      out.state.triggered = false;
    }
  }
  if (out.event && returnSeconds) {
    const double scale = std::pow(10.0, timeResolution);
    // `timeResolution` is the number of decimals: sample 9792 is 0.612 s, which becomes 0.6 with a
    // resolution of 1.
    out.event->time = std::round(static_cast<double>(out.event->sampleIndex) / kRate * scale) / scale;
  }
  return out;
}

}  // namespace vantrel
