// Where the chunks of long audio start: a fixed grid, or the quietest frame boundary near
// each nominal start, with the warm-up decision.
#include <algorithm>
#include <cmath>

#include "vantrel/asr/chunk_processor.h"

namespace vantrel {
namespace {

// These three count samples, and at the 16000 per second that strideSamples uses they are 15 s,
// one 80 ms frame and six frames.
constexpr std::int64_t kChunkStartPlanningModelInput = 240000;
constexpr std::int64_t kChunkStartPlanningFrame = 1280;
constexpr std::int64_t kKeepBeforeEnd = 7680;

}  // namespace

ChunkProcessor::ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples, AppLogger logger,
                               double overlapSeconds, std::int64_t melContextSamples,
                               std::int64_t noMelWarmupPrefixFrames)
    : sampleSource_(sampleSource),
      totalSamples_(totalSamples),
      logger_(std::move(logger)),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {}

// Every length in the layout is in samples. Chunk and stride are whole frames, so every start that
// is a multiple of the stride also falls on a frame boundary.
ChunkProcessor::Layout ChunkProcessor::chunkLayout(bool melContext, std::optional<AsrModelVersion> version) const {
  Layout layout;
  layout.contextLength = melContext ? melContextSamples_ : 0;
  // Without mel context this gives 239840, which the rounding below cuts to 187 frames, or 239360
  // samples.
  std::int64_t chunk = kChunkStartPlanningModelInput - 160 - layout.contextLength;
  // A large context could leave less than one frame, which would round down to a chunk of zero
  // length.
  if (chunk < kChunkStartPlanningFrame) chunk = kChunkStartPlanningFrame;
  layout.chunkLength = chunk / kChunkStartPlanningFrame * kChunkStartPlanningFrame;
  // An absent version does not equal v3, so it gets no warm-up either.
  layout.warmupLength = !melContext && version == AsrModelVersion::v3 ? noMelWarmupPrefixFrames_ * kChunkStartPlanningFrame : 0;
  layout.stride = strideSamples(layout.chunkLength);
  return layout;
}

// The overlap is capped at half the chunk and rounded down to whole frames. With a chunk of 239360
// and 2 s of overlap, 32000 samples are exactly 25 frames and the stride is 207360, or 162 frames.
std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkLength) const {
  std::int64_t overlap = std::min(chunkLength / 2, static_cast<std::int64_t>(overlapSeconds_ * 16000.0));
  overlap = overlap / kChunkStartPlanningFrame * kChunkStartPlanningFrame;
  std::int64_t stride = chunkLength - overlap;
  // Callers step through the audio by this value, so it must never reach zero.
  if (stride <= kChunkStartPlanningFrame) stride = kChunkStartPlanningFrame;
  return stride / kChunkStartPlanningFrame * kChunkStartPlanningFrame;
}

// The stride must be positive or the loop would not end. The start at 0 is there even for empty
// audio, and audio exactly one stride long gets no second chunk.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::fixedChunkStarts(std::int64_t stride) const {
  std::vector<ChunkStartDecision> plan{{0, false}};
  for (std::int64_t start = stride; start < totalSamples_; start += stride) plan.push_back({start, false});
  return plan;
}

// The window is clipped to the audio and the sum divided by the clipped size, so positions near
// either end compare fairly with the others. A window with nothing left in it counts as silent.
float ChunkProcessor::meanSquareEnergy(std::int64_t centre, std::int64_t halfWidth) const {
  const std::int64_t begin = std::max<std::int64_t>(centre - halfWidth, 0);
  const std::int64_t end = std::min(centre + halfWidth, totalSamples_);
  if (end <= begin) return 0;
  std::vector<float> window(static_cast<std::size_t>(end - begin), 0.0f);
  sampleSource_.copySamples(window.data(), begin, end - begin);
  float sum = 0;
  for (float sample : window) sum += sample * sample;
  return sum / static_cast<float>(window.size());
}

// Walks forward in 20 ms steps until one is loud or 3200 samples (200 ms, ten full steps) have
// been quiet. Reaching the end of the audio before that also answers true.
bool ChunkProcessor::isFollowedBySpeech(std::int64_t position) const {
  std::int64_t quiet = 0;
  std::vector<float> window;
  for (std::int64_t at = position;; at += 320) {
    if (at >= totalSamples_) return true;
    const std::int64_t length = std::min<std::int64_t>(320, totalSamples_ - at);
    window.assign(static_cast<std::size_t>(length), 0.0f);
    sampleSource_.copySamples(window.data(), at, length);
    float sum = 0;
    for (float sample : window) sum += sample * sample;
    const float rms = std::sqrt(sum / static_cast<float>(length));
    // Written as a negation so that a NaN level counts as speech.
    if (!(rms < 0.003f)) return true;
    quiet += length;
    if (quiet >= 3200) return false;
  }
}

// Each start is sought first in a wide range with a strict limit, then in a narrow range with a
// looser one, and otherwise falls back to the nominal frame. Only the wide search can set the
// warm-up flag.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::planChunkStarts(std::int64_t chunkLength,
                                                                                 std::int64_t stride,
                                                                                 bool useWarmup) const {
  std::vector<ChunkStartDecision> plan{{0, false}};
  std::int64_t previous = 0;
  // The nominal grid advances by the stride whatever was chosen, so shifts do not add up, while
  // the limits below follow the start really used.
  for (std::int64_t nominal = stride; nominal < totalSamples_; nominal += stride) {
    // A start no later than this leaves the previous chunk at least six frames of audio beyond the
    // join.
    const std::int64_t latest = previous + chunkLength - kKeepBeforeEnd;
    const std::int64_t earliest = previous + kChunkStartPlanningFrame;
    const std::int64_t w = nominal / kChunkStartPlanningFrame;
    // If the two limits cross, `latest` wins.
    const std::int64_t fallback = std::min(latest, std::max(earliest, kChunkStartPlanningFrame * w));
    const std::int64_t lastFrame = (totalSamples_ - 1) / kChunkStartPlanningFrame;

    // The quietest allowed frame boundary within `reach` frames of the nominal one.
    auto search = [&](std::int64_t reach, std::vector<float>& energies, std::int64_t& best, float& bestEnergy) {
      energies.clear();
      // Resetting `best` also makes the first candidate overwrite the stale `bestEnergy` of an
      // earlier search.
      best = -1;
      for (std::int64_t j = std::max<std::int64_t>(1, w - reach); j <= std::min(w + reach, lastFrame); ++j) {
        const std::int64_t q = kChunkStartPlanningFrame * j;
        if (q <= previous || q > latest) continue;
        const float energy = meanSquareEnergy(q, kChunkStartPlanningFrame);
        energies.push_back(energy);
        // The strict comparison keeps the earliest of equally quiet boundaries.
        if (best < 0 || energy < bestEnergy) {
          best = q;
          bestEnergy = energy;
        }
      }
    };
    // Takes a copy because sorting would disturb the caller's list, which must not be empty. For
    // an even count it returns the upper middle value.
    auto medianOf = [](std::vector<float> values) {
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    // With a median of zero a share of it means nothing, so only complete silence passes.
    auto quietEnough = [](float energy, float median, float share) {
      return median > 0 ? energy <= share * median : energy <= 0;
    };

    std::vector<float> energies;
    std::int64_t best = -1;
    float bestEnergy = 0;
    std::int64_t start = fallback;
    bool flag = false;
    // 50 frames are 4 s to each side, at most 101 candidates.
    search(50, energies, best, bestEnergy);
    bool chosen = false;
    if (!energies.empty()) {
      const float median = medianOf(energies);
      if (quietEnough(bestEnergy, median, 0.05f)) {
        start = best;
        chosen = true;
        if (useWarmup) {
          flag = isFollowedBySpeech(start);
          // An early start also pulls forward the latest point at which the next chunk may begin.
          // When that point and the fallback are both louder than 0.8 of the median, the early
          // start is given up for the fallback, without warm-up.
          if (median > 0 && flag && start < fallback) {
            const std::int64_t endProbe = start + chunkLength - kKeepBeforeEnd;
            if (endProbe < totalSamples_) {
              const float loud = 0.8f * median;
              if (meanSquareEnergy(fallback, kChunkStartPlanningFrame) > loud && meanSquareEnergy(endProbe, kChunkStartPlanningFrame) > loud) {
                start = fallback;
                flag = false;
              }
            }
          }
        }
      }
    }
    // Six frames are 480 ms to each side, and 35% of the median is now quiet enough.
    if (!chosen) {
      search(6, energies, best, bestEnergy);
      if (!energies.empty() && quietEnough(bestEnergy, medianOf(energies), 0.35f)) start = best;
      flag = false;
    }
    // With chunks of 7680 samples or fewer, `latest` does not pass `previous`, so the plan would
    // stand still without this step.
    if (start <= previous) start = std::min(previous + stride, totalSamples_);
    plan.push_back({start, flag});
    previous = start;
  }
  return plan;
}

}  // namespace vantrel
