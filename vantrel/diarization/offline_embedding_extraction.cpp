/*
 * Turns audio windows and their speaker weights into one timed embedding per sufficiently active
 * local speaker. Windows popped from the channel are cut from the audio and queued until a feature
 * batch is full; each speaker of those windows then gets a mask, which is resampled and run
 * through the embedding model. Embeddings gather in a second queue, which may span windows, and
 * are projected batch by batch before they reach the results. The lambdas share the queues, the
 * mask cache and the counters by reference, so the order of flushing matters. A second entry point
 * replays a finished segmentation along the same path.
 */
#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "vantrel/diarization/offline_embedding_extractor.h"
#include "vantrel/diarization/profiling_log.h"

namespace vantrel {

namespace {

using platform::ml::MLMultiArrayPtr;
using SteadyClock = std::chrono::steady_clock;
using Error = OfflineDiarizationError;
using RowMajorF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Weights above this count as active when overlap is detected and when the first and last active
// frames are located. The mask sums still include smaller weights.
constexpr float kActive = 0.001f;

// What a queued window needs once its features arrive. Entry i belongs to entry i of the FBANK
// input queue, so the two vectors must be filled and cleared together.
struct ChunkBatchInfo {
  int64_t chunkIndex;
  double chunkOffsetSeconds;
  double frameDuration;
  FrameTable speakerWeights;
};

// The mask is kept beside the embedding computed from it, so that a later mask can be compared
// with the one behind that embedding.
struct CachedSpeakerEmbedding {
  std::vector<float> mask;
  std::vector<float> embedding;
};

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Linear resampling of a mask of length a to `out.size()` values, in single precision.
void resampleMask(const std::vector<float>& mask, std::vector<float>& out) {
  // Positions are mapped by frame centres. Shrinking 4 values to 2 gives scale 0.5, so i=0 lands
  // on x=0.5 and averages values 0 and 1, while i=1 lands on 2.5 and averages values 2 and 3.
  const auto a = static_cast<int64_t>(mask.size());
  const auto c = static_cast<int64_t>(out.size());
  if (a == c) {
    std::copy(mask.begin(), mask.end(), out.begin());
    return;
  }
  const float scale = static_cast<float>(c) / static_cast<float>(a);
  for (int64_t i = 0; i < c; ++i) {
    float x = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
    // Growing 2 values to 4 gives x = -0.25, 0.25, 0.75 and 1.25; the clamp pulls the ends to 0
    // and 1 so that both indexes stay inside the mask. The mask must not be empty, as the upper
    // bound would then fall below the lower one.
    x = std::clamp(x, 0.0f, static_cast<float>(a - 1));
    const auto lower = static_cast<int64_t>(std::floor(x));
    const int64_t upper = std::min(a - 1, lower + 1);
    const float t = x - static_cast<float>(lower);
    out[static_cast<size_t>(i)] = mask[static_cast<size_t>(lower)] * (1 - t) + mask[static_cast<size_t>(upper)] * t;
  }
}

float sum(const std::vector<float>& values) {
  return Eigen::Map<const Eigen::ArrayXf>(values.data(), static_cast<Eigen::Index>(values.size())).sum();
}

}  // namespace

platform::Result<std::vector<TimedEmbedding>, DiarizationFailure> OfflineEmbeddingExtractor::extractEmbeddings(
    const AudioSampleSource& audioSource, platform::Channel<SegmentationChunk>& chunks,
    const platform::CancellationToken& token) const {
  // make() keeps modelBatchLimit_ between 1 and 32, so both batch sizes are at least 1. A
  // configured size of 64 gives 32 for both queues, and a configured 0 gives 1.
  const int64_t fbankBatchSize = std::min<int64_t>(modelBatchLimit_, 32);
  const int64_t embeddingBatchSize = std::max<int64_t>(1, std::min(modelBatchLimit_, config_.embedding.batchSize));
  const int64_t windowSamples = windowSampleCount();
  const auto totalSampleCount = static_cast<int64_t>(audioSource.sampleCount());
  const double windowSeconds = config_.segmentation.windowDurationSeconds;
  const double sampleRate = static_cast<double>(config_.segmentation.sampleRate);
  const auto strategy = config_.embedding.skipStrategy;
  const bool similarity = strategy.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity;

  // One buffer serves every window. The max with 0 keeps a negative window length from turning
  // into a huge unsigned size.
  std::vector<float> audio(static_cast<size_t>(std::max<int64_t>(windowSamples, 0)), 0.0f);
  std::vector<MLMultiArrayPtr> pendingFbankInputs;
  std::vector<ChunkBatchInfo> pendingChunks;
  pendingFbankInputs.reserve(static_cast<size_t>(fbankBatchSize));
  pendingChunks.reserve(static_cast<size_t>(fbankBatchSize));
  std::vector<std::vector<float>> pendingEmbeddings;
  std::vector<TimedEmbedding> pendingRecords;
  pendingEmbeddings.reserve(static_cast<size_t>(embeddingBatchSize));
  pendingRecords.reserve(static_cast<size_t>(embeddingBatchSize));
  std::map<int64_t, CachedSpeakerEmbedding> maskCache;
  std::vector<TimedEmbedding> results;
  results.reserve(static_cast<size_t>(8 * std::max<int64_t>(config_.embedding.batchSize, 1)));

  int64_t windowCount = 0, fbankBatches = 0, pldaBatches = 0, maskEvaluations = 0, validMasks = 0,
          fallbackMasks = 0, emptyMasks = 0, skipped = 0, pldaOutputs = 0;
  double activeFrames = 0;
  SteadyClock::duration fbankTotal{}, maskPrepTotal{}, resampleTotal{}, embeddingTotal{}, pldaTotal{};

  std::vector<float> mask, clean, resampled(static_cast<size_t>(weightFrameCount_), 0.0f);
  std::vector<char> overlap;

  // A failed warmup is logged and does not stop the extraction, which uses nothing from its
  // result.
  if (auto warm = warmup(); !warm) {
    logger_.debug("Embedding warmup skipped due to error: " + warm.error().localizedDescription());
  }

  // Projects the queued embeddings in one call and moves the completed records into the results.
  // Output i belongs to entry i of both queues, so a differing size is refused before a record is
  // touched; otherwise a projection could end up on the wrong speaker.
  auto runPlda = [&]() -> platform::Result<void, DiarizationFailure> {
    auto started = SteadyClock::now();
    // Threads are requested only when the transform has a PldaRho model. The object must live
    // through the transform, and the reset ends it before the records are moved.
    std::optional<platform::ml::ModelThreads> threads;
    if (const auto& model = pldaTransform_.pldaRhoModel()) {
      threads.emplace(budget_.get(), *model, token);
      if (threads->count() == 0) return platform::fail(platform::CancellationError());
    }
    auto rho = pldaTransform_.transform(pendingEmbeddings, token);
    threads.reset();
    pldaTotal += SteadyClock::now() - started;
    if (!rho) return platform::fail(std::move(rho).error());
    if (rho->size() != pendingRecords.size()) {
      return platform::fail(Error::processingFailed("PldaRho batch size mismatch (expected " +
                                                    std::to_string(pendingRecords.size()) + ", got " +
                                                    std::to_string(rho->size()) + ")"));
    }
    pldaBatches += 1;
    pldaOutputs += static_cast<int64_t>(rho->size());
    for (size_t i = 0; i < pendingRecords.size(); ++i) {
      pendingRecords[i].rho128 = std::move((*rho)[i]);
      results.push_back(std::move(pendingRecords[i]));
    }
    pendingEmbeddings.clear();
    pendingRecords.clear();
    return {};
  };

  // Handles the speakers of one window. Those with too little activity are counted as empty and
  // skipped; the others add one embedding and one record to the PLDA queue. The weight table needs
  // at least one row, because the first row sets the speaker count; the main loop drops empty
  // tables.
  auto processWindow = [&](const MLMultiArrayPtr& features,
                           const ChunkBatchInfo& info) -> platform::Result<void, DiarizationFailure> {
    const auto frames = static_cast<int64_t>(info.speakerWeights.size());
    const auto speakers = static_cast<int64_t>(info.speakerWeights.front().size());
    if (speakers == 0) return {};
    // With a minimum of 0.5 s and frames of 0.03 s, 16.67 is rounded up to 17 frames. A frame
    // duration that is not positive asks for just one.
    const float minActiveFrames =
        info.frameDuration > 0
            ? static_cast<float>(std::max(1.0, std::ceil(config_.embedding.minSegmentDurationSeconds / info.frameDuration)))
            : 1.0f;

    auto rowMajor = memoryOptimizer_.pooledBuffer(
        "offline_embedding_row_major_" + std::to_string(frames) + "_" + std::to_string(speakers), {frames, speakers});
    if (!rowMajor) return platform::fail(rowMajor.error());
    auto transposed = memoryOptimizer_.pooledBuffer(
        "offline_embedding_transposed_" + std::to_string(speakers) + "_" + std::to_string(frames), {speakers, frames});
    if (!transposed) return platform::fail(transposed.error());
    Eigen::Map<RowMajorF> rows(static_cast<float*>((*rowMajor)->dataPointer()), frames, speakers);
    Eigen::Map<RowMajorF> columns(static_cast<float*>((*transposed)->dataPointer()), speakers, frames);
    // Rows shorter than the first one leave cells unwritten, so zeroing beforehand gives the
    // absent speakers a weight of 0.
    rows.setZero();
    overlap.assign(static_cast<size_t>(frames), 0);
    for (int64_t f = 0; f < frames; ++f) {
      const auto& row = info.speakerWeights[static_cast<size_t>(f)];
      const auto width = std::min<int64_t>(speakers, static_cast<int64_t>(row.size()));
      int active = 0;
      for (int64_t s = 0; s < width; ++s) {
        rows(f, s) = row[static_cast<size_t>(s)];
        if (row[static_cast<size_t>(s)] > kActive) ++active;
      }
      // A frame is overlapped when at least two speakers exceed the threshold. With exclusion
      // switched off the flag stays 0, and the clean mask equals the full one.
      overlap[static_cast<size_t>(f)] = config_.embedding.excludeOverlap && active >= 2;
    }
    // In this row-major layout the transpose puts the frames of one speaker side by side, which
    // the memcpy of a speaker's row relies on.
    columns = rows.transpose();

    mask.resize(static_cast<size_t>(frames));
    clean.resize(static_cast<size_t>(frames));
    for (int64_t s = 0; s < speakers; ++s) {
      auto maskStart = SteadyClock::now();
      std::memcpy(mask.data(), columns.row(s).data(), static_cast<size_t>(frames) * sizeof(float));
      const float full = sum(mask);
      if (full <= 0) {
        emptyMasks += 1;
        maskPrepTotal += SteadyClock::now() - maskStart;
        continue;
      }
      for (int64_t f = 0; f < frames; ++f) clean[static_cast<size_t>(f)] = overlap[static_cast<size_t>(f)] ? 0.0f : mask[static_cast<size_t>(f)];
      const float cleanSum = sum(clean);
      // This compares summed weights, not a count of frames. In a window of 100 frames, a speaker
      // whose clean sum is below 20 is dropped, however large the full mask is.
      if (cleanSum < 0.2f * static_cast<float>(frames)) {
        emptyMasks += 1;
        maskPrepTotal += SteadyClock::now() - maskStart;
        continue;
      }
      // After the gate above, the full mask can be chosen only when the minimum exceeds a fifth of
      // the window. With 100 frames and a minimum of 30, a clean sum of 25 falls back to the full
      // mask, while 35 keeps the clean one.
      const bool useClean = cleanSum >= minActiveFrames;
      if (!useClean) fallbackMasks += 1;
      const std::vector<float>& chosen = useClean ? clean : mask;
      const float chosenSum = useClean ? cleanSum : full;
      maskPrepTotal += SteadyClock::now() - maskStart;

      auto resampleStart = SteadyClock::now();
      resampleMask(chosen, resampled);
      const float resampledSum = sum(resampled);
      resampleTotal += SteadyClock::now() - resampleStart;
      // Interpolation reads two source values per output, so shrinking a long mask can step over
      // its active frames. Such a mask is skipped before the model runs; the negated test also
      // catches NaN.
      if (!(resampledSum > 0)) {
        emptyMasks += 1;
        continue;
      }

      std::vector<float> embedding;
      // The key is the speaker's index within the window, so a hit comes from an earlier window of
      // the same FBANK batch.
      auto cached = similarity ? maskCache.find(s) : maskCache.end();
      // The masks are compared before resampling. A hit leaves the cached mask in place, so later
      // masks are still measured against the one behind the embedding and small changes cannot add
      // up unnoticed. With a threshold of 0.95, a similarity of 0.97 reuses the embedding and 0.90
      // runs the model.
      if (cached != maskCache.end() && cosineSimilarity(chosen, cached->second.mask) >= strategy.threshold) {
        embedding = cached->second.embedding;
        skipped += 1;
      } else {
        auto embedStart = SteadyClock::now();
        auto weights = makeWeightInput(resampled);
        if (!weights) return platform::fail(std::move(weights).error());
        auto made = runEmbedding(features, *weights, token);
        embeddingTotal += SteadyClock::now() - embedStart;
        if (!made) return platform::fail(std::move(made).error());
        embedding = std::move(*made);
        if (similarity) maskCache[s] = CachedSpeakerEmbedding{chosen, embedding};
      }

      // Gaps between active frames are bridged: frames 3, 4 and 7 give the span 3 to 7. With an
      // offset of 10 s and 0.02 s per frame, the record runs from 10.06 s to 10.16 s, because its
      // end time is the end of the last frame.
      int64_t startFrame = 0, endFrame = -1;
      for (int64_t f = 0; f < frames; ++f) {
        if (chosen[static_cast<size_t>(f)] > kActive) {
          if (endFrame < 0) startFrame = f;
          endFrame = f;
        }
      }
      if (endFrame < 0) endFrame = startFrame;

      validMasks += 1;
      activeFrames += chosenSum;
      // This copy has to be made first, since the record below takes the vector by move.
      pendingEmbeddings.push_back(embedding);
      pendingRecords.push_back(TimedEmbedding{info.chunkIndex, s, startFrame, endFrame, chosen,
                                              info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                                              info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1),
                                              std::move(embedding), {}});
      // Testing after each push keeps the queue from growing past the batch size, so a flush can
      // happen between two speakers of one window.
      if (static_cast<int64_t>(pendingEmbeddings.size()) == embeddingBatchSize) {
        if (auto projected = runPlda(); !projected) return projected;
      }
    }
    maskEvaluations += speakers;
    return {};
  };

  // Passes the queued windows through the FBANK model and then to processWindow in queue order,
  // which keeps the results in window order. On failure the queues stay filled, as the caller then
  // ends the whole extraction.
  auto runFbankQueue = [&]() -> platform::Result<void, DiarizationFailure> {
    auto started = SteadyClock::now();
    auto features = runFbankBatch(pendingFbankInputs, token);
    fbankTotal += SteadyClock::now() - started;
    if (!features) return platform::fail(std::move(features).error());
    fbankBatches += 1;
    if (features->size() != pendingChunks.size()) {
      return platform::fail(Error::processingFailed("FBANK batch produced mismatched output count (" +
                                                    std::to_string(features->size()) + " vs " +
                                                    std::to_string(pendingChunks.size()) + ")"));
    }
    for (size_t i = 0; i < pendingChunks.size(); ++i) {
      if (auto done = processWindow((*features)[i], pendingChunks[i]); !done) return done;
    }
    // Embeddings are therefore reused only among the windows of one batch, and the batch size
    // affects how often the model is skipped.
    if (similarity) maskCache.clear();
    pendingFbankInputs.clear();
    pendingChunks.clear();
    return {};
  };

  while (true) {
    if (token.isCancelled()) return platform::fail(platform::CancellationError());
    std::optional<SegmentationChunk> next;
    // Exceptions from the channel are turned into a failure here, so the caller receives them as a
    // Result.
    try {
      next = chunks.pop(token);
    } catch (...) {
      return platform::fail(failureFromException(std::current_exception()));
    }
    if (!next) {
      // An empty pop can mean that the stream has ended or that the wait was cancelled. Asking the
      // token again keeps a partial result from being returned as a complete one.
      if (token.isCancelled()) return platform::fail(platform::CancellationError());
      break;
    }
    auto& chunk = *next;
    const auto frames = static_cast<int64_t>(chunk.speakerWeights.size());
    if (frames == 0) continue;
    // Without a usable duration, a 10 s window of 500 frames gives 0.02 s per frame. Without a
    // finite offset, windows are taken as laid end to end, so chunk 3 starts at 30 s.
    const double frameDuration = chunk.frameDuration > 0 ? chunk.frameDuration : windowSeconds / static_cast<double>(frames);
    const double offset = std::isfinite(chunk.chunkOffsetSeconds) ? chunk.chunkOffsetSeconds
                                                                 : windowSeconds * static_cast<double>(chunk.chunkIndex);
    // In a 60 s recording at 16000 Hz, a 10 s window at offset 55 s starts at sample 880000 and
    // ends at 960000 instead of 1040000, so 80000 samples reach the model input. A window that
    // starts at or past the end is dropped.
    const int64_t start = std::max<int64_t>(0, std::min<int64_t>(std::llround(offset * sampleRate), totalSampleCount));
    const int64_t end = std::min(totalSampleCount, start + windowSamples);
    if (end <= start) continue;
    std::fill(audio.begin(), audio.end(), 0.0f);
    audioSource.copySamples(audio.data(), start, windowSamples);
    auto input = makeFbankInput(audio.data(), end - start);
    if (!input) return platform::fail(std::move(input).error());
    windowCount += 1;
    pendingFbankInputs.push_back(std::move(*input));
    // The weights are moved out of the chunk, so the frame count and the durations must be taken
    // before this.
    pendingChunks.push_back(ChunkBatchInfo{chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights)});
    if (static_cast<int64_t>(pendingFbankInputs.size()) == fbankBatchSize) {
      if (auto done = runFbankQueue(); !done) return platform::fail(std::move(done).error());
    }
  }
  // The last partial window batch can still add embeddings, so it must run before the final PLDA
  // flush.
  if (!pendingFbankInputs.empty()) {
    if (auto done = runFbankQueue(); !done) return platform::fail(std::move(done).error());
  }
  if (!pendingEmbeddings.empty()) {
    if (auto done = runPlda(); !done) return platform::fail(std::move(done).error());
  }

  if (validMasks < 1) {
    logger_.debug("Embedding extractor produced no valid speaker masks");
  } else {
    logger_.debug(formatText("Embedding masks generated: %zu (meanActiveFrames=%.2f, fallbackMasks=%lld, emptyMasks=%lld)",
                             results.size(), activeFrames / static_cast<double>(validMasks),
                             static_cast<long long>(fallbackMasks), static_cast<long long>(emptyMasks)));
  }
  if (windowCount >= 1 || maskEvaluations >= 1 || pldaOutputs >= 1) {
    // Gives 0 when nothing was counted, which avoids a division by zero.
    auto per = [](SteadyClock::duration d, int64_t n) { return n < 1 ? 0.0 : ms(d) / static_cast<double>(n); };
    auto line = formatText(
        "Embedding timings: fbankTotal=%.2fms (perWindow=%.3fms), maskPrepTotal=%.2fms (perEval=%.3fms), "
        "resampleTotal=%.2fms (perValid=%.3fms), embeddingTotal=%.2fms (perValid=%.3fms), pldaTotal=%.2fms "
        "(perValid=%.3fms), batches(fbank=%lld, plda=%lld)",
        ms(fbankTotal), per(fbankTotal, windowCount), ms(maskPrepTotal), per(maskPrepTotal, maskEvaluations),
        ms(resampleTotal), per(resampleTotal, validMasks), ms(embeddingTotal), per(embeddingTotal, validMasks),
        ms(pldaTotal), per(pldaTotal, validMasks), static_cast<long long>(fbankBatches),
        static_cast<long long>(pldaBatches));
    if (skipped >= 1) line += ", skipped=" + std::to_string(skipped) + "/" + std::to_string(validMasks);
    logger_.debug(line);
    writeProfilingLog(line);
  }
  return results;
}

// Fills a channel up front and runs the streaming overload on it. Chunks without a weight table
// are left out, but the others keep their own index, so the chunk indexes in the result can have
// gaps.
platform::Result<std::vector<TimedEmbedding>, DiarizationFailure> OfflineEmbeddingExtractor::extractEmbeddings(
    std::vector<float> audio, const SegmentationOutput& segmentation, const platform::CancellationToken& token) const {
  ArrayAudioSampleSource source(std::move(audio));
  platform::Channel<SegmentationChunk> chunks;
  for (int64_t i = 0; i < segmentation.numChunks; ++i) {
    const auto index = static_cast<size_t>(i);
    if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
    chunks.push(SegmentationChunk{
        i,
        index < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[index]
                                                 : config_.segmentation.windowDurationSeconds * static_cast<double>(i),
        segmentation.frameDuration, index < segmentation.logProbs.size() ? segmentation.logProbs[index] : FrameTable{},
        segmentation.speakerWeights[index]});
  }
  // Nothing else closes this channel, and the consuming loop ends on an empty pop, so it has to be
  // finished before the call.
  chunks.finish();
  return extractEmbeddings(source, chunks, token);
}

}  // namespace vantrel
