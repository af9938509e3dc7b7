// Chunked transcription that probes three chunk plans on their first windows and decodes the
// rest of the audio with the plan that wins.
#include <cmath>
#include <limits>

#include "platform/json/json_writer.h"
#include "vantrel/asr/asr_manager.h"
#include "vantrel/asr/chunk_processor.h"

#include <charconv>

namespace vantrel {
namespace {

using platform::fail;
// Samples per frame in the conversions below, and the least new audio that one window covers.
constexpr std::int64_t kDualDecodeArbitrationFrame = 1280;
// 187 whole frames of 1280 samples.
constexpr std::int64_t kWindow = 239360;
// 7 whole frames; the most audio that is decoded ahead of a window's start.
constexpr std::int64_t kWarmupCap = 8960;

// The shortest text that reads back as the same float ("0.9", "1.0", "-inf").
std::string floatText(float value) {
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // A whole number such as "1" becomes "1.0", while "1e+20" and "nan" are left alone because they
  // contain 'e' or 'n'.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// C is tested before B, and A is the fallback. With nA = 100, confA = 0.90 and agreement 0.8, C
// wins with nC = 120 and confC = 0.91. If C fails, nB = 80 with confB = 0.92 picks B, but nB = 95
// gives A whatever its confidence.
char ChunkProcessor::chooseDualDecodePlan(std::int64_t nA, std::int64_t nB, std::int64_t nC, float confA, float confB,
                                          float confC, float agreement) {
  // Guards the divisions below; without tokens from A there is nothing to compare against.
  if (nA < 1) return 'A';
  const float ratioB = static_cast<float>(nB) / static_cast<float>(nA);
  const float ratioC = static_cast<float>(nC) / static_cast<float>(nA);
  // C has to find at least 15% more tokens while repeating most of A's, at a mean confidence
  // within 0.03 of A's in either direction.
  if (ratioC >= 1.15f && agreement >= 0.75f && confC <= confA + 0.03f && confC >= confA - 0.03f) return 'C';
  if (ratioB < 0.6f || ratioB > 0.9f) return 'A';
  // The small margin leaves ties and rounding noise with A.
  return confB > confA + 0.001f ? 'B' : 'A';
}

// The first window is decoded once, from plan A, and kept whichever plan wins. Up to three further
// windows are decoded under each plan and scored; the winner's probes are reused as results, and
// only its remaining windows are decoded afterwards. All of this runs one window at a time on a
// single decoder.
ASRResultOf<ASRResult> ChunkProcessor::processWithDualDecodeArbitration(
    AsrManager& primary, const std::vector<AsrManager*>& pool, std::int64_t decoderLayers,
    std::int64_t paddedWindowLength, Clock::time_point startTime, const ProgressHandler& progress,
    std::optional<Language> language, const platform::CancellationToken& token) const {
  const AppLogger logger("ChunkProcessor");
  const std::int64_t stride = strideSamples(kWindow);
  const auto planA = planChunkStarts(kWindow, stride, false);
  const auto planB = planChunkStarts(kWindow, stride, true);
  const auto planC = fixedChunkStarts(stride);
  const std::size_t nA = planA.size(), nB = planB.size(), nC = planC.size();
  AsrManager& decoder = pool.empty() ? primary : *pool.front();
  // Compares identity, so a pool whose first entry is the primary also takes the
  // runInferenceUnlocked path.
  const bool decoderIsCaller = &decoder == &primary;

  // Decodes the window starting at s, reading warmup samples before it as context that is not
  // recorded. The warm-up comes out of the window's length: s = 128000 with warmup = 8960 reads
  // 239360 samples from 119040, so the global offset is frame 93 and recording begins at frame
  // 100. Callers keep warmup at or below s, so the read never starts before sample 0.
  auto decodeWindow = [&](std::int64_t s, std::int64_t warmup) -> ASRResultOf<std::vector<ChunkToken>> {
    const std::int64_t length = std::max(kWindow - warmup, kDualDecodeArbitrationFrame);
    const std::int64_t end = std::min(s + length, totalSamples_);
    // Uses the unclipped end, so a window that stops exactly at the end of the audio also counts
    // as the last one.
    const bool last = s + length >= totalSamples_;
    if (s >= end) return std::vector<ChunkToken>{};
    const std::int64_t count = end - (s - warmup);
    std::vector<float> samples(static_cast<std::size_t>(count), 0.0f);
    sampleSource_.copySamples(samples.data(), s - warmup, count);
    // Each window gets a fresh state, so the probes of one plan cannot influence those of another.
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    state.reset();
    // Padding changes only the buffer; count keeps the real length for the request.
    if (static_cast<std::int64_t>(samples.size()) < paddedWindowLength) {
      samples.resize(static_cast<std::size_t>(paddedWindowLength), 0.0f);
    }
    InferenceRequest request;
    // The request points at the local samples and state, so it must not be kept beyond this call.
    request.paddedAudio = &samples;
    request.audioLength = count;
    // Rounds up: 1281 samples count as 2 frames.
    request.actualAudioFrames = (count + kDualDecodeArbitrationFrame - 1) / kDualDecodeArbitrationFrame;
    request.decoderState = &state;
    request.contextFrameAdjustment = 0;
    request.isLastChunk = last;
    request.globalFrameOffset = (s - warmup) / kDualDecodeArbitrationFrame;
    request.language = language;
    request.recordFromGlobalFrame = warmup > 0 ? s / kDualDecodeArbitrationFrame : 0;
    request.recordAllTokens = warmup == 0;
    request.startFrame = 0;
    request.usesTimeJump = warmup == 0;
    auto pass = decoderIsCaller ? decoder.runInferenceUnlocked(request, token) : decoder.runInference(request, token);
    if (!pass) return fail(pass.error());
    const auto& h = pass->hypothesis;
    if (h.ySequence.empty() || pass->encoderSequenceLength == 0) return std::vector<ChunkToken>{};
    // Tokens are paired by index, so unequal lengths would attach times and confidences to the
    // wrong tokens.
    if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size()) {
      return fail(ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned"));
    }
    std::vector<std::int64_t> durations = h.tokenDurations;
    // Durations are optional, unlike the arrays checked above; a list of another length is
    // replaced by zeros.
    if (durations.size() != h.ySequence.size()) durations.assign(h.ySequence.size(), 0);
    return zipTokens(h.ySequence, h.timestamps, h.tokenConfidences, durations);
  };
  auto report = [&](double fraction) {
    // Fractions are measured against plan A's window count, so a longer winning plan would pass
    // 1.0 without this cap.
    if (progress) progress(std::min(fraction, 1.0));
  };
  auto cancelled = [&] { return token.isCancelled(); };

  std::vector<std::vector<ChunkToken>> results;
  auto first = decodeWindow(planA[0].start, 0);
  if (!first) return fail(first.error());
  results.push_back(std::move(*first));
  report(1.0 / static_cast<double>(nA));

  // Tallies the probe windows only; the shared first window is left out because it cannot tell the
  // plans apart.
  struct Candidate {
    std::vector<std::vector<ChunkToken>> probes;
    std::int64_t count = 0;
    float sum = 0;
    void add(const std::vector<ChunkToken>& result) {
      probes.push_back(result);
      count += static_cast<std::int64_t>(result.size());
      for (const auto& t : result) sum += t.confidence;
    }
  } a, b, c;
  std::size_t k = 0;
  if (nA > 1) {
    // With 3 windows in plan A this probes 2, with 10 it probes 3.
    k = std::min<std::size_t>(nA - 1, 3);
    if (cancelled()) return fail(platform::CancellationError());
    for (std::size_t i = 1; i <= k; ++i) {
      auto ai = decodeWindow(planA[i].start, 0);
      if (!ai) return fail(ai.error());
      // Starts as a copy of A's tokens and stays so when plan B has no window here or would decode
      // the same audio. A warm-up window is decoded even at A's start, unless that start is 0,
      // where no earlier audio exists.
      std::vector<ChunkToken> bi = *ai;
      if (i < nB) {
        const std::int64_t s = planB[i].start;
        if (planB[i].useWarmupPrefix) {
          if (!(s == 0 && planA[i].start == 0)) {
            auto decoded = decodeWindow(s, std::min(s, kWarmupCap));
            if (!decoded) return fail(decoded.error());
            bi = std::move(*decoded);
          }
        } else if (s != planA[i].start) {
          auto decoded = decodeWindow(s, 0);
          if (!decoded) return fail(decoded.error());
          bi = std::move(*decoded);
        }
      }
      std::vector<ChunkToken> ci = *ai;
      if (i < nC && planC[i].start != planA[i].start) {
        auto decoded = decodeWindow(planC[i].start, 0);
        if (!decoded) return fail(decoded.error());
        ci = std::move(*decoded);
      }
      a.add(*ai);
      b.add(bi);
      c.add(ci);
      // The last round skips the check because the loop over the remaining windows makes its own.
      if (i < k && cancelled()) return fail(platform::CancellationError());
    }
  }

  const float minusInfinity = -std::numeric_limits<float>::infinity();
  auto mean = [&](const Candidate& x) {
    // Minus infinity stands in for 0/0, so a plan without tokens cannot win on confidence.
    return x.count >= 1 ? x.sum / static_cast<float>(x.count) : minusInfinity;
  };
  const float confA = mean(a), confB = mean(b), confC = mean(c);
  float ratioB = 1, ratioC = 1, agreement = 1;
  char winner = 'A';
  if (a.count >= 1) {
    ratioB = static_cast<float>(b.count) / static_cast<float>(a.count);
    ratioC = static_cast<float>(c.count) / static_cast<float>(a.count);
    // Half the overlap in steps of 0.08 s: an overlap of 2.0 s gives 25 steps and a tolerance of
    // 12 frames.
    const auto tolerance = static_cast<std::int64_t>(std::trunc(overlapSeconds_ / 0.08)) / 2;
    std::int64_t matches = 0;
    for (std::size_t j = 0; j < a.probes.size(); ++j) {
      static const std::vector<ChunkToken> none;
      const auto& cj = j < c.probes.size() ? c.probes[j] : none;
      // The break counts each A token at most once, which keeps agreement at or below 1. Tokens
      // are compared only within the same probe window.
      for (const auto& record : a.probes[j]) {
        for (const auto& other : cj) {
          if (other.tokenId == record.tokenId && std::llabs(other.timestamp - record.timestamp) <= tolerance) {
            ++matches;
            break;
          }
        }
      }
    }
    agreement = static_cast<float>(matches) / static_cast<float>(a.count);
  }
  winner = chooseDualDecodePlan(a.count, b.count, c.count, confA, confB, confC, agreement);
  logger.debug("[dual-decode probe] A=(n=" + std::to_string(a.count) + ", conf=" + floatText(confA) +
               ") B=(n=" + std::to_string(b.count) + ", conf=" + floatText(confB) + ") C=(n=" +
               std::to_string(c.count) + ", conf=" + floatText(confC) + ") B/A=" + floatText(ratioB) +
               " C/A=" + floatText(ratioC) + " C-agree=" + floatText(agreement) + " -> " + std::string(1, winner));

  const Candidate& chosen = winner == 'A' ? a : (winner == 'B' ? b : c);
  const auto& plan = winner == 'A' ? planA : (winner == 'B' ? planB : planC);
  // The first window is already in results, so the probes follow as windows 1 to k and the loop
  // below resumes at k + 1.
  results.insert(results.end(), chosen.probes.begin(), chosen.probes.end());
  if (nA > 1) report(static_cast<double>(k + 1) / static_cast<double>(nA));
  for (std::size_t index = k + 1; index < plan.size(); ++index) {
    if (cancelled()) return fail(platform::CancellationError());
    // Only plan B uses the warm-up, matching how its probes were decoded.
    const std::int64_t warmup =
        winner == 'B' && plan[index].useWarmupPrefix ? std::min(plan[index].start, kWarmupCap) : 0;
    auto window = decodeWindow(plan[index].start, warmup);
    if (!window) return fail(window.error());
    results.push_back(std::move(*window));
    report(static_cast<double>(index + 1) / static_cast<double>(nA));
  }

  const std::vector<ChunkToken> merged = assemble(results, primary.vocabulary());
  std::vector<std::int64_t> ids, timestamps, durations;
  std::vector<float> confidences;
  for (const auto& t : merged) {
    ids.push_back(t.tokenId);
    timestamps.push_back(t.timestamp);
    confidences.push_back(t.confidence);
    durations.push_back(t.duration);
  }
  const double processing = std::chrono::duration<double>(Clock::now() - startTime).count();
  // The primary builds the result even when a pool member decoded. The audio length comes from the
  // source's total, since the windows overlap and their sum would be too long.
  return primary.makeResult(ids, timestamps, confidences, durations,
                            static_cast<double>(totalSamples_) / static_cast<double>(primary.config().sampleRate),
                            processing);
}

}  // namespace vantrel
