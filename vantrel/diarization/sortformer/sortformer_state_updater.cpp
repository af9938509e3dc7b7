/*
 * Carries the speaker cache and FIFO from one streaming step to the next. An update slices the
 * model's predictions by position (cache frames, then FIFO frames, then the chunk), appends the
 * chunk's core frames to the FIFO and moves the oldest ones into the cache once the FIFO is over
 * its limit. When the cache in turn exceeds its limit, compression scores each frame per speaker,
 * picks the best and rebuilds the cache at exactly its configured length. Embeddings are flat
 * arrays with one row of preEncoderDims values per frame, predictions with one row of numSpeakers,
 * so the stored lengths count frames, not floats.
 */
#include "vantrel/diarization/sortformer/sortformer_state_updater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vantrel {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kLn2 = 0.6931472f;
constexpr float kTwoLn2 = 1.3862944f;

SortformerError shortOf(SortformerError::Case kind, const char* prefix, std::int64_t required, std::int64_t available) {
  return SortformerError::of(kind, prefix + std::to_string(required) + " > " + std::to_string(available));
}

// Truncated toward zero; a product that is not finite or out of range counts as no quota.
std::int64_t quota(std::int64_t perSpeaker, float rate) {
  // With 44 frames per speaker and a rate of 0.75 the product is 33. A negative product stays
  // negative, which the boost steps treat as nothing to boost.
  const float product = static_cast<float>(perSpeaker) * rate;
  // Converting a float outside the int64 range is undefined behaviour, so the limit sits just
  // under 2^63, about 9.22e18.
  if (!std::isfinite(product) || std::fabs(product) >= 9.2e18f) return 0;
  return static_cast<std::int64_t>(product);
}

}  // namespace

// Only the silence mean gets real elements, since it is averaged in place; the cache and FIFO get
// capacity alone and start with zero frames.
SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<size_t>(config.preEncoderDims), 0.0f) {
  spkcache.reserve(static_cast<size_t>((config.spkcacheLen + config.spkcacheUpdatePeriod) * config.preEncoderDims));
  fifo.reserve(static_cast<size_t>((config.fifoLen + config.chunkLen) * config.preEncoderDims));
}

// The silence mean ends with no elements rather than zeros, and updateSilenceProfile averages only
// over the elements present, so the sizing done by the constructor is needed again before silence
// can be learned.
void SortformerStreamingState::clear() {
  spkcache.clear();
  fifo.clear();
  meanSilenceEmbedding.clear();
  spkcacheLength = 0;
  fifoLength = 0;
  silenceFrameCount = 0;
  spkcachePreds.reset();
  fifoPreds.reset();
}

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config) : config_(std::move(config)) {}

// Maps each logit to a probability on its own: 0 becomes 0.5, and a very negative value, whose
// exponential overflows to infinity, becomes 0.
std::vector<float> SortformerStateUpdater::sigmoid(const std::vector<float>& values) {
  std::vector<float> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
  return out;
}

// The length checks all come before fifo, spkcache and their lengths change, so an error leaves
// those as they were, though fifoPreds may already hold this step's values.
platform::Result<std::pair<std::vector<float>, std::vector<float>>, SortformerError>
SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state, const std::vector<float>& chunkEmbeddings,
                                        const std::vector<float>& predictions, std::int64_t lc, std::int64_t rc) const {
  using Case = SortformerError::Case;
  const std::int64_t D = config_.preEncoderDims;
  const std::int64_t S = config_.numSpeakers;
  if (D <= 0) return platform::fail(SortformerError::of(Case::configurationError, "preEncoderDims must be positive"));
  // Both lengths are taken before anything is appended or popped, because they describe the layout
  // the predictions were made for.
  const std::int64_t cacheLength = state.spkcacheLength;
  const std::int64_t fifoLength = state.fifoLength;
  const auto available = static_cast<std::int64_t>(predictions.size());
  const std::int64_t frames = static_cast<std::int64_t>(chunkEmbeddings.size()) / D;
  // The core is what remains between the two contexts: 14 frames with lc 1 and rc 7 leave 6.
  const std::int64_t core = frames - lc - rc;
  if (lc < 0 || rc < 0 || core < 0) {
    return platform::fail(shortOf(Case::insufficientChunkLength, "Not enough chunk embeddings for streaming update: ",
                                  (std::max<std::int64_t>(lc, 0) + std::max<std::int64_t>(rc, 0)) * D,
                                  static_cast<std::int64_t>(chunkEmbeddings.size())));
  }

  // 1. The FIFO frames were predicted again with this chunk.
  if (fifoLength >= 1) {
    const std::int64_t need = (cacheLength + fifoLength) * S;
    if (available < need) {
      return platform::fail(
          shortOf(Case::insufficientPredsLength, "Not enough predictions for FIFO in streaming update: ", need, available));
    }
    // Skips the cache's rows: with 10 cache frames, 5 FIFO frames and 4 speakers this takes values
    // 40 to 59.
    state.fifoPreds = std::vector<float>(predictions.begin() + cacheLength * S, predictions.begin() + need);
  }
  // 2. The chunk's core frames.
  if (static_cast<std::int64_t>(chunkEmbeddings.size()) < (lc + core) * D) {
    return platform::fail(shortOf(Case::insufficientChunkLength, "Not enough chunk embeddings for streaming update: ",
                                  (lc + core) * D, static_cast<std::int64_t>(chunkEmbeddings.size())));
  }
  // 3. Their predictions and those of the right context.
  const std::int64_t before = cacheLength + fifoLength;
  const std::int64_t needChunk = (before + lc + core) * S;
  const std::int64_t needAll = (before + lc + core + rc) * S;
  if (available < needAll) {
    if (available >= needChunk) {
      return platform::fail(shortOf(Case::insufficientPredsLength,
                                    "Not enough predictions for tentative predictions in streaming update: ", needAll,
                                    available));
    }
    return platform::fail(shortOf(Case::insufficientPredsLength, "Not enough predictions for chunk in streaming update: ",
                                  needChunk, available));
  }
  // With 15 earlier frames, lc 1, core 6, rc 7 and 4 speakers, the confirmed values are 64 to 87
  // and the tentative ones 88 to 115. The left context's predictions are skipped.
  std::vector<float> confirmed(predictions.begin() + (before + lc) * S, predictions.begin() + needChunk);
  std::vector<float> tentative(predictions.begin() + needChunk, predictions.begin() + needAll);

  // 4. Append the chunk.
  state.fifo.insert(state.fifo.end(), chunkEmbeddings.begin() + lc * D, chunkEmbeddings.begin() + (lc + core) * D);
  // Context frames are not stored, so the FIFO grows by the core alone, and fifoPreds must grow by
  // the same number of rows to stay aligned with it.
  state.fifoLength += core;
  if (state.fifoPreds) {
    state.fifoPreds->insert(state.fifoPreds->end(), confirmed.begin(), confirmed.end());
  } else {
    state.fifoPreds = confirmed;
  }

  // 5. Pop the oldest frames into the cache when the FIFO overflows.
  if (state.fifoLength > config_.fifoLen) {
    if (!state.fifoPreds) {
      logger_.error("FIFO predictions are nil immediately after updating them during streaming update. THIS SHOULD NEVER HAPPEN!");
    } else {
      // Pops at least a whole update period, so the FIFO does not overflow again at once. With a
      // limit of 40, a period of 30 and 46 frames held, the excess is 6 but 30 are popped and 16
      // stay.
      const std::int64_t pop =
          std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
      // Copied out because the rows are erased from the FIFO below but still have to go into the
      // cache.
      const std::vector<float> poppedEmbeddings(state.fifo.begin(), state.fifo.begin() + pop * D);
      const std::int64_t poppedPredCount = std::min<std::int64_t>(pop * S, static_cast<std::int64_t>(state.fifoPreds->size()));
      const std::vector<float> poppedPreds(state.fifoPreds->begin(), state.fifoPreds->begin() + poppedPredCount);
      // Must run before compression, which fills its silent rows from this mean. A frame is
      // counted here once, as it leaves the FIFO.
      updateSilenceProfile(state, poppedEmbeddings.data(), static_cast<std::int64_t>(poppedEmbeddings.size()),
                           poppedPreds.data(), static_cast<std::int64_t>(poppedPreds.size()), pop);
      state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * D);
      state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + poppedPredCount);
      state.fifoLength -= pop;
      state.spkcache.insert(state.spkcache.end(), poppedEmbeddings.begin(), poppedEmbeddings.end());
      state.spkcacheLength += pop;
      // Cache predictions are not kept until the first compression; from then on each pop has to
      // extend them along with the embeddings.
      if (state.spkcachePreds) state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
      if (state.spkcacheLength > config_.spkcacheLen) {
        if (!state.spkcachePreds) {
          std::vector<float> cachePreds;
          // On the first overflow the older cache frames take their predictions from this step's
          // output, whose leading rows are theirs. cacheLength predates the pop, so the popped
          // rows that follow are not counted twice.
          if (cacheLength >= 1) cachePreds.assign(predictions.begin(), predictions.begin() + cacheLength * S);
          cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
          state.spkcachePreds = std::move(cachePreds);
        }
        compressSpeakerCache(state);
      }
    }
  }
  return std::make_pair(std::move(confirmed), std::move(tentative));
}

// A frame whose speaker probabilities add up to less than the threshold is silent and enters a
// running mean, so no past frames need keeping. With 3 frames counted, a mean of 2 and a new value
// of 6, the mean becomes (2 * 3 + 6) / 4 = 3.
void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, const float* embeddings,
                                                  std::int64_t embeddingCount, const float* predictions,
                                                  std::int64_t predictionCount, std::int64_t frames) const {
  const std::int64_t D = config_.preEncoderDims;
  const std::int64_t S = config_.numSpeakers;
  for (std::int64_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::int64_t j = 0; j < S; ++j) {
      const std::int64_t k = i * S + j;
      if (k < predictionCount) sum += predictions[k];
    }
    const bool silent = S == 0 ? config_.silenceThreshold > 0 : sum < config_.silenceThreshold;
    if (!silent) continue;
    // Read once per frame and incremented after the loop, so that every dimension is weighted by
    // the same count.
    const auto n = static_cast<float>(state.silenceFrameCount);
    for (std::int64_t d = 0; d < D && d < static_cast<std::int64_t>(state.meanSilenceEmbedding.size()); ++d) {
      const std::int64_t k = i * D + d;
      if (k >= embeddingCount) break;
      auto& mean = state.meanSilenceEmbedding[static_cast<size_t>(d)];
      mean = (mean * n + embeddings[k]) / (n + 1.0f);
    }
    state.silenceFrameCount += 1;
  }
}

// A score is ln(2 * p * product of (1 - p) over the other speakers), so it is positive when the
// speaker is likely to be talking alone. For two speakers at 0.9 and 0.1 the first scores about
// 0.48; if both are at 0.9 each scores about -1.71, which ranks overlapped speech low.
std::vector<float> SortformerStateUpdater::computeFrameScores(const std::vector<float>& predictions,
                                                              std::int64_t frames) const {
  const std::int64_t S = config_.numSpeakers;
  const float t = config_.predScoreThreshold;
  std::vector<float> scores(predictions.size());
  std::vector<float> log1m(predictions.size());
  for (size_t k = 0; k < predictions.size(); ++k) {
    const float p = predictions[k];
    // The threshold is a floor for p here and for 1 - p below, which keeps both logarithms finite
    // at probabilities of 0 and 1.
    const float logP = std::log(std::clamp(p, t, std::numeric_limits<float>::max()));
    log1m[k] = std::log1p(-std::clamp(p, 0.0f, 1.0f - t));
    scores[k] = (logP - log1m[k]) + kLn2;
  }
  for (std::int64_t f = 0; f < frames && (f + 1) * S <= static_cast<std::int64_t>(predictions.size()); ++f) {
    // The sum includes the speaker's own log(1 - p), which cancels the one subtracted above and
    // leaves only the other speakers' terms.
    float sum = 0;
    for (std::int64_t s = 0; s < S; ++s) sum += log1m[static_cast<size_t>(f * S + s)];
    for (std::int64_t s = 0; s < S; ++s) scores[static_cast<size_t>(f * S + s)] += sum;
  }
  return scores;
}

// Rules out frames by setting their score to minus infinity, which later finite boosts cannot
// undo. Non-speech always goes; speech with a score of 0 or less goes only if that speaker has at
// least minPositive positive scores, so a speaker with few clear frames keeps the weaker ones.
// Both arrays must hold frames * S values.
void SortformerStateUpdater::disableLowScores(const std::vector<float>& predictions, std::vector<float>& scores,
                                              std::int64_t frames, std::int64_t minPositive) const {
  const std::int64_t S = config_.numSpeakers;
  std::vector<std::int64_t> positive(static_cast<size_t>(S), 0);
  for (std::int64_t f = 0; f < frames; ++f) {
    for (std::int64_t s = 0; s < S; ++s) {
      const auto k = static_cast<size_t>(f * S + s);
      if (predictions[k] > 0.5f && scores[k] > 0) ++positive[static_cast<size_t>(s)];
    }
  }
  // A second pass, because the decision needs each speaker's final count.
  for (std::int64_t f = 0; f < frames; ++f) {
    for (std::int64_t s = 0; s < S; ++s) {
      const auto k = static_cast<size_t>(f * S + s);
      if (!(predictions[k] > 0.5f)) {
        scores[k] = -kInfinity;
      } else if (scores[k] <= 0 && positive[static_cast<size_t>(s)] >= minPositive) {
        scores[k] = -kInfinity;
      }
    }
  }
}

// Raises each speaker's k best frames separately, so that a quieter speaker can still compete with
// a dominant one in the joint selection. Fewer than k are raised if fewer remain enabled.
void SortformerStateUpdater::boostTopScores(std::vector<float>& scores, std::int64_t k, std::int64_t frames,
                                            float value) const {
  const std::int64_t S = config_.numSpeakers;
  std::vector<std::int64_t> candidates;
  for (std::int64_t s = 0; s < S; ++s) {
    candidates.clear();
    for (std::int64_t f = 0; f < frames; ++f) {
      if (scores[static_cast<size_t>(f * S + s)] != -kInfinity) candidates.push_back(f);
    }
    // Highest first; of equal scores the earlier frame.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::int64_t a, std::int64_t b) {
      return scores[static_cast<size_t>(a * S + s)] > scores[static_cast<size_t>(b * S + s)];
    });
    const auto take = std::min<std::int64_t>(k, static_cast<std::int64_t>(candidates.size()));
    for (std::int64_t i = 0; i < take; ++i) scores[static_cast<size_t>(candidates[static_cast<size_t>(i)] * S + s)] += value;
  }
}

// Ranks all (speaker, frame) pairs together and returns keep slots, ordered by speaker and then by
// time. A frame may fill several slots, one for each speaker it was picked for. Where the disabled
// flag is set the index is a placeholder 0 and must not be read as a frame.
std::pair<std::vector<std::int64_t>, std::vector<bool>> SortformerStateUpdater::selectCacheFrames(
    const std::vector<float>& scores, std::int64_t frames, std::int64_t keep) const {
  const std::int64_t S = config_.numSpeakers;
  if (keep < 1 || S < 1 || frames < 0) return {};
  const std::int64_t pairs = frames * S;
  const std::int64_t k = std::min(pairs, keep);
  std::vector<std::int64_t> order(static_cast<size_t>(pairs));
  std::iota(order.begin(), order.end(), 0);
  // A pair is numbered speaker * frames + frame, while scores are stored frame by frame. With 10
  // frames, x = 23 is frame 3 of speaker 2.
  auto valueOf = [&](std::int64_t x) { return scores[static_cast<size_t>((x % frames) * S + x / frames)]; };
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return valueOf(a) > valueOf(b); });
  // Slots left without a usable pair keep maxIndex, which must be larger than any pair number so
  // that sorting puts them last.
  std::vector<std::int64_t> indices(static_cast<size_t>(keep), config_.maxIndex);
  for (std::int64_t q = 0; q < k; ++q) {
    const std::int64_t x = order[static_cast<size_t>(q)];
    indices[static_cast<size_t>(q)] = valueOf(x) == -kInfinity ? config_.maxIndex : x;
  }
  std::sort(indices.begin(), indices.end());
  std::vector<bool> disabled(static_cast<size_t>(keep));
  for (size_t i = 0; i < indices.size(); ++i) {
    // The marker has to be tested before the modulo, which would turn it into an ordinary frame
    // number.
    disabled[i] = indices[i] == config_.maxIndex;
    if (!disabled[i]) {
      indices[i] %= frames;
      // The last rows are the silence rows that compression appended. They have the highest frame
      // numbers, so they close each speaker's group of slots.
      if (indices[i] >= frames - config_.spkcacheSilFramesPerSpk) disabled[i] = true;
    }
    if (disabled[i]) indices[i] = 0;
  }
  return {std::move(indices), std::move(disabled)};
}

// Returns with the cache untouched when there are no predictions or fewer than one row per cached
// frame.
void SortformerStateUpdater::compressSpeakerCache(SortformerStreamingState& state) const {
  if (!state.spkcachePreds) return;
  const std::int64_t D = config_.preEncoderDims;
  const std::int64_t S = config_.numSpeakers;
  if (S < 1) return;
  const std::int64_t F = state.spkcacheLength;
  const std::int64_t K = config_.spkcacheLen;
  const std::int64_t silence = config_.spkcacheSilFramesPerSpk;
  const auto& preds = *state.spkcachePreds;
  if (static_cast<std::int64_t>(preds.size()) < F * S) return;

  // Each speaker's even share of the cache less its silent slots: 188 frames, 4 speakers and 3
  // silent frames give 47 - 3 = 44. The three quotas are fractions of this.
  const std::int64_t perSpeaker = K / S - silence;
  const std::int64_t strong = quota(perSpeaker, config_.strongBoostRate);
  const std::int64_t weak = quota(perSpeaker, config_.weakBoostRate);
  const std::int64_t minPositive = quota(perSpeaker, config_.minPosScoresRate);

  std::vector<float> scores = computeFrameScores(std::vector<float>(preds.begin(), preds.begin() + F * S), F);
  disableLowScores(preds, scores, F, minPositive);
  // Frames past the limit are the newest in the cache and get a head start over those already
  // kept; this comes before the boosts so that it counts in their ranking.
  for (std::int64_t f = K; f < F; ++f) {
    for (std::int64_t s = 0; s < S; ++s) scores[static_cast<size_t>(f * S + s)] += config_.scoresBoostLatest;
  }
  if (F >= 1) {
    // The boosts add up: a frame in both quotas gains 3 ln 2, one only in the weak quota gains ln
    // 2. The second ranking sees the scores raised by the first.
    if (strong >= 1) boostTopScores(scores, std::min(F, strong), F, kTwoLn2);
    if (weak >= 1) boostTopScores(scores, std::min(F, weak), F, kLn2);
  }
  // Infinite scores win the selection, reserving silent slots for every speaker. They are appended
  // after the boosts so that they do not use up a speaker's quota.
  scores.insert(scores.end(), static_cast<size_t>(silence * S), kInfinity);
  const auto [indices, disabled] = selectCacheFrames(scores, F + silence, K);

  // Room for the next pops, so that appends do not reallocate.
  std::vector<float> cache;
  cache.reserve(static_cast<size_t>((K + config_.spkcacheUpdatePeriod) * D));
  cache.resize(static_cast<size_t>(K * D), 0.0f);
  // Silent rows keep zero predictions, so the next compression rules them out as non-speech and
  // inserts fresh ones instead of carrying them over.
  std::vector<float> cachePreds(static_cast<size_t>(K * S), 0.0f);
  for (size_t j = 0; j < indices.size(); ++j) {
    float* row = cache.data() + j * static_cast<size_t>(D);
    if (disabled[j]) {
      // The mean may have fewer than D elements; the rest of the row then stays zero.
      const size_t n = std::min(static_cast<size_t>(D), state.meanSilenceEmbedding.size());
      std::copy(state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.begin() + static_cast<std::ptrdiff_t>(n), row);
      continue;
    }
    const std::int64_t idx = indices[j];
    if (idx >= F) continue;
    for (std::int64_t d = 0; d < D; ++d) {
      const std::int64_t k = idx * D + d;
      if (k < static_cast<std::int64_t>(state.spkcache.size())) row[d] = state.spkcache[static_cast<size_t>(k)];
    }
    for (std::int64_t s = 0; s < S; ++s) {
      const std::int64_t k = idx * S + s;
      if (k < static_cast<std::int64_t>(preds.size())) cachePreds[j * static_cast<size_t>(S) + static_cast<size_t>(s)] = preds[static_cast<size_t>(k)];
    }
  }
  // The state is replaced only now, since the loop reads the old cache and preds refers to the old
  // predictions. The new length is K even if some slots are silent filler.
  state.spkcache = std::move(cache);
  state.spkcacheLength = K;
  state.spkcachePreds = std::move(cachePreds);
}

}  // namespace vantrel
