/*
 * Gathers samples into fixed frames and turns each frame's loudness into speech starts and ends.
 * process() fills frame_ and sumSquares_ across calls; closeFrame() judges a full frame against
 * the noise floor and counts runs of loud or quiet ones. Boundaries are reported later than the
 * positions they name.
 */
#include <algorithm>
#include <cmath>

#include "platform/speech/recognition_engine.h"

namespace platform::speech {

namespace {

// −50 dBFS as an RMS amplitude.
const double kMinimumThreshold = std::pow(10.0, -50.0 / 20.0);
// How fast the floor follows a louder background; a quieter frame lowers it at once.
constexpr double kFloorRise = 0.05;

}  // namespace

void EnergyGateEndpointer::process(std::span<const float> samples, std::int64_t position, std::vector<Boundary>& out) {
  std::size_t i = 0;
  while (i < samples.size()) {
    if (frame_.empty()) frameStart_ = position + std::int64_t(i);
    const auto take = std::min<std::size_t>(samples.size() - i, std::size_t(kFrameSamples) - frame_.size());
    for (std::size_t k = 0; k < take; ++k) {
      const double v = samples[i + k];
      sumSquares_ += v * v;
      frame_.push_back(samples[i + k]);
    }
    i += take;
    if (std::int64_t(frame_.size()) == kFrameSamples) closeFrame(frameStart_, out);
  }
}

void EnergyGateEndpointer::closeFrame(std::int64_t frameStart, std::vector<Boundary>& out) {
  const double rms = std::sqrt(sumSquares_ / double(kFrameSamples));
  frame_.clear();
  sumSquares_ = 0;
  // The first frame sets the floor, so it cannot pass three times itself and never counts as
  // speech.
  if (noiseFloor_ < 0) noiseFloor_ = rms;
  const double threshold = std::max(noiseFloor_ * 3.0, kMinimumThreshold);
  const bool above = rms > threshold;
  const std::int64_t frameEnd = frameStart + kFrameSamples;

  if (!above) {
    // Only quiet frames move the floor, so speech does not raise it: floor 0.01 and rms 0.02 give
    // 0.0105.
    noiseFloor_ = rms < noiseFloor_ ? rms : noiseFloor_ + (rms - noiseFloor_) * kFloorRise;
  }
  if (!inSpeech_) {
    if (above) {
      if (aboveRun_ == 0) runStart_ = frameStart;
      if (++aboveRun_ >= kStartFrames) {
        inSpeech_ = true;
        belowRun_ = 0;
        lastAboveEnd_ = frameEnd;
        // With frames starting at 4800, 5280 and 5760, the third one reports a start at 4800.
        out.push_back({Boundary::Kind::speechStart, runStart_});
      }
    } else {
      aboveRun_ = 0;
    }
    return;
  }
  if (above) {
    belowRun_ = 0;
    lastAboveEnd_ = frameEnd;
    return;
  }
  if (++belowRun_ >= kEndFrames) {
    inSpeech_ = false;
    aboveRun_ = 0;
    out.push_back({Boundary::Kind::speechEnd, lastAboveEnd_});
  }
}

std::optional<std::int64_t> EnergyGateEndpointer::quietSince() const {
  if (!inSpeech_ || belowRun_ == 0) return std::nullopt;
  return lastAboveEnd_;
}

// noiseFloor_ is kept, so the background learnt before a jump still sets the threshold after it.
void EnergyGateEndpointer::reset() {
  frame_.clear();
  sumSquares_ = 0;
  inSpeech_ = false;
  aboveRun_ = 0;
  belowRun_ = 0;
}

}  // namespace platform::speech
