/*
 * Cuts long audio into overlapping chunks, decodes them side by side on a pool of recognisers and
 * joins their tokens into one result. The thread that calls process plans the chunks, reads the
 * samples, starts one thread per chunk and alone touches the results, the free workers and the
 * first failure. Chunk threads run transcribeChunk and hand back a single outcome each through a
 * channel, so they share little else than the cancellation source, the thread budget and the
 * locked progress record. Every thread is joined before process returns, because the threads refer
 * to its locals.
 */
#include "vantrel/asr/chunk_processor.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <memory>
#include <thread>
#include <variant>

#include "platform/concurrency/channel.h"
#include "platform/core/host_info.h"
#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_manager.h"

namespace vantrel {
namespace {

using platform::fail;
// Samples per encoder frame; dividing a sample position by it gives a frame number, rounded down.
// The shortest input of 5120 samples is thus four frames.
constexpr std::int64_t kFrame = 1280;
constexpr std::int64_t kModelInput = 240000;
constexpr std::int64_t kShortestInput = 5120;

using ChunkOutcome = std::variant<ChunkProcessor::TaskResult, ASRFailure>;

}  // namespace

// Runs on the chunk's own thread and depends on nothing but the job and its worker. The decoder
// state is made afresh here, so a chunk's tokens do not depend on which chunks ended before it.
ASRResultOf<ChunkProcessor::TaskResult> ChunkProcessor::transcribeChunk(const ChunkJob& job,
                                                                        const platform::CancellationToken& token) {
  TdtDecoderState state = TdtDecoderState::make(job.decoderLayers, job.predictionWidth);
  state.reset();
  // An empty chunk succeeds with no tokens, and the worker index still goes back so that the run
  // can reuse the worker.
  if (job.samples.empty()) return TaskResult{job.chunkIndex, {}, job.workerIndex};
  const auto n = static_cast<std::int64_t>(job.samples.size());
  std::vector<float> padded = job.samples;
  // Zeros fill the model's input, while audioLength and actualAudioFrames keep describing the real
  // n samples. A chunk already longer than the target is left as it is.
  if (n < job.modelInputLength) padded.resize(static_cast<std::size_t>(job.modelInputLength), 0.0f);
  InferenceRequest request;
  request.paddedAudio = &padded;
  request.audioLength = n;
  request.actualAudioFrames = AsrManager::encoderFramesOf(n);
  request.decoderState = &state;
  request.contextFrameAdjustment = job.contextLength / kFrame;
  request.isLastChunk = job.isLastChunk;
  request.globalFrameOffset = job.sampleOffset / kFrame;
  request.language = job.language;
  // Set for a warm-up chunk: decoding starts at local frame 0 to build up the state, but tokens
  // are asked for from this global frame on, since the frames before it belong to the previous
  // chunk.
  if (job.keepFromFrame) {
    request.recordFromGlobalFrame = *job.keepFromFrame;
    request.recordAllTokens = false;
    request.startFrame = 0;
    request.usesTimeJump = false;
  } else {
    request.recordFromGlobalFrame = 0;
    request.recordAllTokens = true;
    request.startFrame = 0;
    request.usesTimeJump = true;
  }
  // The calling operation already holds the first recogniser's lock, so its chunks take the
  // unlocked call; the others go through the locking one.
  auto pass = job.workerIsCaller ? job.worker->runInferenceUnlocked(request, token)
                                 : job.worker->runInference(request, token);
  if (!pass) return fail(pass.error());
  const auto& h = pass->hypothesis;
  std::vector<std::int64_t> ids, timestamps, durations;
  std::vector<float> confidences;
  if (!h.ySequence.empty() && pass->encoderSequenceLength != 0) {
    ids = h.ySequence;
    timestamps = h.timestamps;
    durations = h.tokenDurations;
    confidences = h.tokenConfidences;
  }
  // zipTokens pairs the arrays by position, so a length mismatch would tie tokens to the wrong
  // times and fails the chunk. Durations are less strict: when their count differs, zeros replace
  // them all.
  if (ids.size() != timestamps.size() || ids.size() != confidences.size()) {
    return fail(ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned"));
  }
  if (durations.size() != ids.size()) durations.assign(ids.size(), 0);
  return TaskResult{job.chunkIndex, zipTokens(ids, timestamps, confidences, durations), job.workerIndex};
}

// Control passes through planning, a loop that starts chunks as workers and threads come free, a
// drain, and the merge. The first failure or a cancellation stops new chunks, cancels the running
// ones and becomes the result; partial text is not returned.
ASRResultOf<ASRResult> ChunkProcessor::process(AsrManager& manager, Clock::time_point startTime,
                                               const ProgressHandler& progress, std::optional<Language> language,
                                               const platform::CancellationToken& token,
                                               const LongLayout& longLayout) const {
  // Worker pool: the calling recogniser first, then recognisers over the same loaded models.
  // Chunks in flight never outnumber the cores the process may use (or its budget shares), and
  // each chunk's predictions get an equal share of them, so the run never starts more threads
  // than cores. With a budget each chunk takes its threads from it as it starts and gives them
  // back as it ends.
  const auto& budget = manager.config().threadBudget;
  const std::int64_t cores = std::max(1, budget ? budget->cores() : platform::HostInfo::activeProcessorCount());
  const std::int64_t poolSize = std::min(
      cores, std::max<std::int64_t>(1, longLayout.chunksSideBySide.value_or(manager.config().parallelChunkConcurrency)));
  // Rounded down: 10 cores and 4 chunks give 2 threads each, leaving 2 cores unused, and 2 cores
  // with 4 chunks asked for give a pool of 2 with 1 thread each.
  const int threadsPerChunk = static_cast<int>(std::max<std::int64_t>(1, cores / poolSize));
  // Owns the added recognisers while pool holds plain pointers to them, with the caller's at index
  // 0. Both have to outlive the chunk threads.
  std::vector<std::unique_ptr<AsrManager>> extra;
  std::vector<AsrManager*> pool{&manager};
  if (poolSize > 1 && manager.asrModels()) {
    for (std::int64_t i = 1; i < poolSize; ++i) {
      extra.push_back(std::make_unique<AsrManager>(manager.config(), manager.asrModels()));
      pool.push_back(extra.back().get());
    }
    logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(poolSize));
  }
  const auto& models = manager.asrModels();
  const std::int64_t layers = models && models->version == AsrModelVersion::tdtCtc110m ? 1 : 2;
  const bool melContext = manager.config().melChunkContext;
  const bool v3 = models && models->version == AsrModelVersion::v3;
  if (manager.config().dualDecodeArbitration && !melContext && v3) {
    return processWithDualDecodeArbitration(manager, pool, layers, kModelInput, startTime, progress, language, token);
  }

  const Layout layout = chunkLayout(melContext, models ? std::optional(models->version) : std::nullopt);
  // The planned starts are used when v3 runs without mel context or when the layout has a warm-up;
  // otherwise the chunks start at even strides.
  const auto plan = ((!melContext && v3) || layout.warmupLength >= 1)
                        ? planChunkStarts(layout.chunkLength, layout.stride, layout.warmupLength >= 1)
                        : fixedChunkStarts(layout.stride);

  // Chunks run on their own threads; the run alone keeps the bookkeeping.
  platform::CancellationSource runCancel;
  // Cancellation flows one way: the caller's token cancels the run, but a failed chunk that
  // cancels the run leaves the caller's token alone.
  auto stopOnParent = token.onCancel([&runCancel] { runCancel.cancel(); });
  platform::Channel<ChunkOutcome> finished;
  std::vector<std::thread> threads;
  // One slot per started chunk, by chunk index, so the order in which chunks end does not affect
  // the merge. A slot stays empty when its chunk gave no tokens to store because it failed or did
  // not start.
  std::vector<std::optional<std::vector<ChunkToken>>> results;
  std::deque<std::int64_t> freeWorkers;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(pool.size()); ++i) freeWorkers.push_back(i);
  std::int64_t inFlight = 0;
  std::optional<ASRFailure> failure;
  // What the observer hears, kept under its own lock: chunk threads report their ends.
  struct Watched {
    std::mutex mutex;
    WindowProgress progress;
    std::int64_t decodedSamples = 0;
  };
  auto watched = std::make_shared<Watched>();
  // The observer is called with the lock held, so its calls come one at a time and in the order of
  // the changes, and a slow observer holds up every thread that reports. The elapsed time is
  // cleared afterwards so that it is heard once.
  const auto report = [&windows = longLayout.windows, watched, total = totalSamples_](auto change) {
    if (!windows) return;
    std::lock_guard lock(watched->mutex);
    change(watched->progress, watched->decodedSamples);
    watched->progress.fraction =
        std::clamp(static_cast<double>(watched->decodedSamples) / static_cast<double>(total), 0.0, 1.0);
    windows(watched->progress);
    watched->progress.decodedSeconds.reset();
  };

  // Blocks until one chunk ends, then stores its tokens and frees its worker. Without the check
  // for nothing in flight it would wait for an outcome that no thread will send. Later failures
  // are dropped, since they may merely follow from the cancellation that the first one sets off.
  auto awaitNext = [&]() {
    if (inFlight == 0) return;
    auto outcome = finished.pop();
    --inFlight;
    if (!outcome) return;
    if (auto* result = std::get_if<TaskResult>(&*outcome)) {
      results[static_cast<std::size_t>(result->index)] = std::move(result->tokens);
      freeWorkers.push_back(result->workerIndex);
    } else if (!failure) {
      failure = std::get<ASRFailure>(*outcome);
      runCancel.cancel();
    }
  };
  auto finishAll = [&] {
    while (inFlight > 0) awaitNext();
    for (auto& thread : threads) thread.join();
    threads.clear();
  };

  std::int64_t index = 0;
  ChunkStartDecision decision = plan.front();
  while (decision.start < totalSamples_) {
    if (token.isCancelled() && !failure) failure = ASRFailure(platform::CancellationError());
    if (failure) break;
    // Example with a chunk length of 240000, a start of 192000 and a warm-up of 12800: the core
    // shrinks to 227200, reading begins at 179200 and the end is 419200, so the chunk still fills
    // 240000 samples. The first chunk has nothing before it and gets no prefix.
    const std::int64_t prefix =
        index != 0 && decision.useWarmupPrefix ? std::min(decision.start, layout.warmupLength) : 0;
    const bool warmup = prefix >= 1;
    std::int64_t core = layout.chunkLength - prefix;
    if (core <= kFrame) core = kFrame;
    const std::int64_t nominalEnd = decision.start + core;
    const std::int64_t end = std::min(nominalEnd, totalSamples_);
    if (decision.start >= end) break;
    // Context and warm-up exclude each other. Context is read in addition to the full core,
    // whereas a warm-up takes its length out of the core.
    const std::int64_t context = index != 0 && !warmup ? layout.contextLength : 0;
    const std::int64_t readStart = decision.start - std::max(prefix, context);
    std::vector<float> samples(static_cast<std::size_t>(end - readStart), 0.0f);
    sampleSource_.copySamples(samples.data(), readStart, end - readStart);

    // The last chunk, when it would start a round of the pool alone, waits for the round
    // before it (near its end: the round's first chunk has just ended) and then takes every core:
    // on its share alone it would keep the rest idle for a whole chunk.
    const bool last = nominalEnd >= totalSamples_;
    // With a pool of 4 this holds for a last chunk at index 4 or 8, but not at 5, which has a
    // neighbour to run beside, nor at 0.
    const bool aloneAtTheEnd = last && poolSize > 1 && index >= poolSize && index % poolSize == 0;
    if (aloneAtTheEnd) {
      while (inFlight > 0 && !failure) awaitNext();
    } else if (freeWorkers.empty()) {
      awaitNext();
    }
    // Waiting above may have brought in a failure, in which case no worker need be free.
    if (failure) break;
    std::int64_t workerIndex = 0;
    if (!freeWorkers.empty()) {
      workerIndex = freeWorkers.front();
      freeWorkers.pop_front();
    }
    // The slot has to exist before the thread starts, because awaitNext writes to it by index.
    results.emplace_back();
    ChunkJob job;
    job.decoderLayers = manager.decoderLayerCount();
    job.predictionWidth = manager.predictionWidth();
    job.samples = std::move(samples);
    job.contextLength = context;
    // Local frame 0 is the first sample read, context or warm-up included.
    job.sampleOffset = readStart;
    job.isLastChunk = last;
    job.worker = pool[static_cast<std::size_t>(workerIndex)];
    job.workerIsCaller = workerIndex == 0;
    // Models that take any length get the chunk as it is, so the last, short chunk is padded
    // only up to the shortest input.
    job.modelInputLength = manager.takesVariableLength() ? kShortestInput : kModelInput;
    job.language = language;
    // A start of 192000 gives frame 150; with 12800 samples of warm-up, local frame 0 is global
    // frame 140, so frames 140 to 149 serve as run-in.
    if (warmup) job.keepFromFrame = decision.start / kFrame;
    job.chunkIndex = index;
    job.workerIndex = workerIndex;
    const int wanted = aloneAtTheEnd ? static_cast<int>(cores) : threadsPerChunk;
    report([](WindowProgress& p, std::int64_t&) { ++p.waiting; });
    // May block until running chunks give threads back. The number returned, not the number
    // wanted, limits the chunk and is later released; zero is taken as a cancelled wait.
    const int chunkThreads = budget ? budget->acquire(wanted, runCancel.token()) : wanted;
    report([chunkThreads](WindowProgress& p, std::int64_t&) {
      --p.waiting;
      if (chunkThreads == 0) return;
      ++p.running;
      p.threads = chunkThreads;
    });
    if (chunkThreads == 0) {
      if (!failure) failure = ASRFailure(platform::CancellationError());
      break;
    }
    ++inFlight;
    // What the chunk adds to the audio decoded: up to the next chunk's start, all of it at the end.
    const std::int64_t covered = last ? end - decision.start : std::min(end - decision.start, layout.stride);
    // The job moves into the thread, while the channel and the cancellation source are held by
    // reference, which the join in finishAll makes valid.
    threads.emplace_back([&finished, &runCancel, report, budget = budget.get(), chunkThreads, covered,
                          job = std::move(job)] {
      const auto began = Clock::now();
      // The inner scope ends the thread limit before the threads return to the budget, so they are
      // not offered to another chunk while this one still works under its limit.
      auto result = [&] {
        const platform::ml::ThreadLimit limit(chunkThreads);
        return transcribeChunk(job, runCancel.token());
      }();
      if (budget) budget->release(chunkThreads);
      const double took = std::chrono::duration<double>(Clock::now() - began).count();
      report([&](WindowProgress& p, std::int64_t& decoded) {
        --p.running;
        p.threads = chunkThreads;
        if (!result) return;
        p.decodedSeconds = took;
        decoded += covered;
      });
      // Comes last, after the release and the report, and happens once per thread whether the
      // chunk succeeded or failed; inFlight counts on exactly one outcome each.
      finished.push(result ? ChunkOutcome(std::move(*result)) : ChunkOutcome(std::move(result).error()));
    });
    // Heard when a chunk has been started, not when it is decoded, and skipped for the last chunk.
    if (progress && nominalEnd < totalSamples_) {
      progress(std::clamp(static_cast<double>(end) / static_cast<double>(totalSamples_), 0.0, 1.0));
    }
    if (nominalEnd >= totalSamples_) break;
    ++index;
    // Past the end of the plan the starts go on at even strides, without warm-up.
    decision = static_cast<std::size_t>(index) < plan.size() ? plan[static_cast<std::size_t>(index)]
                                                             : ChunkStartDecision{decision.start + layout.stride, false};
    if (freeWorkers.empty() && inFlight > 0) awaitNext();
  }
  while (inFlight > 0 && !failure) {
    if (token.isCancelled()) {
      failure = ASRFailure(platform::CancellationError());
      runCancel.cancel();
      break;
    }
    awaitNext();
  }
  // Reached on success and failure alike; returning earlier would destroy threads that are still
  // joinable, which ends the process.
  finishAll();
  if (failure) return fail(*failure);

  std::vector<std::vector<ChunkToken>> chunks;
  for (auto& entry : results) {
    if (entry) chunks.push_back(std::move(*entry));
  }
  // Takes the chunks in index order, as the merge joins each one to what came before it.
  const std::vector<ChunkToken> merged = assemble(chunks, manager.vocabulary());
  std::vector<std::int64_t> ids, timestamps, durations;
  std::vector<float> confidences;
  for (const auto& t : merged) {
    ids.push_back(t.tokenId);
    timestamps.push_back(t.timestamp);
    confidences.push_back(t.confidence);
    durations.push_back(t.duration);
  }
  const double processing = std::chrono::duration<double>(Clock::now() - startTime).count();
  // The audio's length comes from the whole sample count, not from the last token: 480000 samples
  // at a rate of 16000 are 30 s.
  return manager.makeResult(ids, timestamps, confidences, durations,
                            static_cast<double>(totalSamples_) / static_cast<double>(manager.config().sampleRate),
                            processing);
}

}  // namespace vantrel
