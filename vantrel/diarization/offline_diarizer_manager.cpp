/*
 * Runs one recording through the diarization pipeline and prepares the models it needs.
 * Preparation loads a model set, checks that its inputs fit the configuration, stores it and makes
 * one prediction per model as a warm-up. A run then starts two threads: segmentation pushes chunks
 * into a channel, and embedding extraction consumes them while segmentation is still working. A
 * shared cancellation source lets a failure in either stage stop the other. Once both are joined,
 * clustering, reconstruction and the optional export follow on the calling thread.
 */
#include "vantrel/diarization/offline_diarizer_manager.h"

#include <chrono>
#include <cmath>
#include <future>
#include <system_error>

#include "platform/concurrency/channel.h"
#include "platform/core/host_info.h"
#include "vantrel/diarization/clustering_stage.h"
#include "vantrel/diarization/embedding_export.h"
#include "vantrel/diarization/offline_embedding_extractor.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/diarization/offline_reconstruction.h"
#include "vantrel/diarization/offline_segmentation_processor.h"
#include "vantrel/diarization/plda_transform.h"
#include "vantrel/diarization/profiling_log.h"
#include "vantrel/shared/audio_source_factory.h"
#include "vantrel/shared/models/ane_memory.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is monotonic, so a change of the system time during a run cannot distort a
// duration.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

// A null budget is replaced by a fixed one sized to the active processor count. The extractors and
// the segmentation processor all receive this same shared object, which is what makes the limit
// common to them.
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config, std::shared_ptr<platform::ThreadBudget> budget)
    : config_(std::move(config)),
      budget_(budget ? std::move(budget)
                     : std::make_shared<platform::FixedThreadBudget>(platform::HostInfo::activeProcessorCount())) {}

// Replaces whatever set was held, without a contract check or warm-up. prepareModels does the
// check before calling this; a caller that passes models directly takes that duty on, because a
// later unforced prepareModels returns early.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
  models_ = std::move(models);
  logger_.info("Offline diarizer models initialized");
}

platform::Result<void, DiarizationFailure> OfflineDiarizerManager::purgeCache(const std::filesystem::path& base) const {
  std::error_code error;
  const auto folder = base / "speaker-diarization";
  // A folder that does not exist counts as success, so purging before a first installation is no
  // error.
  if (!std::filesystem::exists(folder, error)) return {};
  std::filesystem::remove_all(folder, error);
  if (error) return platform::fail(DiarizationFailure(ForeignError{"FileSystem", error.message()}));
  return {};
}

platform::Result<void, DiarizationFailure> OfflineDiarizerManager::prepareModels(
    const std::optional<std::filesystem::path>& directory,
    const std::optional<platform::ml::MLModelConfiguration>& configuration, bool forceRedownload) {
  // Models already in place win even when the directory or configuration differs from the earlier
  // call; forceRedownload is the way to replace them.
  if (!forceRedownload && models_) {
    logger_.debug("Offline diarizer models already prepared; skipping load");
    return {};
  }
  // Normalising is purely textual, so "a/../b" becomes "b" without touching the disk. Purge and
  // load share this one base and so work on the same folder.
  const auto base = (directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory()).lexically_normal();
  if (forceRedownload) {
    if (auto purged = purgeCache(base); !purged) {
      // A failed purge is logged and the load is still attempted, since the files in place may be
      // usable.
      logger_.warning("Failed to purge diarizer cache during forced reload: " + purged.error().localizedDescription());
    }
  }
  auto loaded = OfflineDiarizerModels::load(base, configuration);
  if (loaded) {
    // The check comes before initialize, so a set that does not fit is not stored and models held
    // from earlier stay in use. Such a mismatch is returned at once and does not lead to the
    // fallback below.
    if (auto fits = checkModelContract(*loaded); !fits) return platform::fail(std::move(fits).error());
    initialize(*loaded);
    warmUp(*loaded);
    logger_.info("Offline diarizer models loaded from " + base.string());
    return {};
  }
  logger_.error("Initial offline diarizer model load failed: " + loaded.error().localizedDescription());
  // Offline nothing can be fetched again: removing the folder would only destroy an
  // installation that the application verified and may still mend.
  if (ModelHub::isOfflineMode()) return platform::fail(loaded.error());
  logger_.info("Attempting fallback download and compilation");
  // load() already repeats a failed hub request once by itself, so with this second round a
  // request that keeps failing online can be made up to four times before the error reaches the
  // caller.
  if (auto purged = purgeCache(base); !purged) {
    logger_.warning("Failed to remove cached diarizer repo before fallback: " + purged.error().localizedDescription());
  }
  auto retried = OfflineDiarizerModels::load(base, configuration);
  if (!retried) {
    logger_.error("Fallback offline diarizer model load failed: " + retried.error().localizedDescription());
    return platform::fail(retried.error());
  }
  if (auto fits = checkModelContract(*retried); !fits) return platform::fail(std::move(fits).error());
  initialize(*retried);
  warmUp(*retried);
  logger_.info("Fallback download + compile completed in " + formatText("%.2f", retried->compilationDuration) +
               "s at " + base.string());
  return {};
}

platform::Result<void, DiarizationFailure> OfflineDiarizerManager::checkModelContract(
    const OfflineDiarizerModels& models) const {
  // Every input shape is resolved from the descriptions now, so that an export that cannot take
  // the pipeline's windows, masks or batches fails here and not halfway through a recording.
  auto check = [&]() -> platform::Result<void, DiarizationFailure> {
    // These null checks must come first, because the binding below dereferences the segmentation
    // model. The PLDA model is not among them: it is handed on as a pointer, and warmUp skips its
    // prediction when it is null.
    if (!models.segmentationModel) return platform::fail(OfflineDiarizationError::modelNotLoaded("Segmentation"));
    if (!models.fbankModel) return platform::fail(OfflineDiarizationError::modelNotLoaded("FBank"));
    if (!models.embeddingModel) return platform::fail(OfflineDiarizationError::modelNotLoaded("Embedding"));
    auto segmentation = OfflineSegmentationProcessor::bindAudioInput(*models.segmentationModel, config_.segmentation);
    if (!segmentation) return platform::fail(std::move(segmentation).error());
    auto plda = PLDATransform::bindEmbeddingsInput(models.pldaRhoModel.get());
    if (!plda) return platform::fail(std::move(plda).error());
    // Built just to learn whether it can be, then discarded. runPipeline calls the same factory
    // with the same kind of arguments, so a mismatch shows up here first.
    auto extractor = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel,
                                                     PLDATransform(models.pldaRhoModel, models.pldaPsi), config_, budget_);
    if (!extractor) return platform::fail(std::move(extractor).error());
    return {};
  };
  auto checked = check();
  // The lambda gives all the early returns above a single exit, so each failure is logged once.
  if (!checked) logger_.error("Offline diarizer models do not fit the pipeline: " + checked.error().localizedDescription());
  return checked;
}

// Failures are logged at debug level and go no further, so a model that cannot be warmed up does
// not fail preparation. The contract check must have passed before, as the segmentation model is
// dereferenced without a test.
void OfflineDiarizerManager::warmUp(const OfflineDiarizerModels& models) const {
  // One prediction per model: a zero window through segmentation, then FBANK, embedding and PLDA.
  const auto& segmentation = config_.segmentation;
  auto started = Clock::now();
  // Stays empty while the steps succeed. The first one to fail fills it and the rest are skipped.
  std::string failure;
  auto binding = OfflineSegmentationProcessor::bindAudioInput(*models.segmentationModel, segmentation);
  if (!binding) {
    failure = binding.error().localizedDescription();
  } else {
    auto window = BufferPool::alignedArray(binding->shape());
    if (!window) {
      failure = window.error().errorDescription();
    } else {
      ZeroCopyDiarizerFeatureProvider input({{"audio", platform::ml::MLFeatureValue(*window)}});
      // Must be a named object: it holds the threads until the block ends, whereas an unnamed
      // temporary would give them back before the prediction runs.
      const platform::ml::ModelThreads threads(budget_.get(), *models.segmentationModel);
      auto predicted = models.segmentationModel->prediction(input);
      if (!predicted) failure = predicted.error().description;
    }
  }
  if (failure.empty()) {
    logger_.debug("Segmentation model prewarmed in " + formatText("%.3f", secondsSince(started)) + "s");
  } else {
    logger_.debug("Segmentation prewarm skipped: " + failure);
  }

  started = Clock::now();
  const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
  auto extractor = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel, plda, config_, budget_);
  // A factory failure is turned into a failed result of the warm-up's own type, so both cases
  // reach the same log branch below.
  auto embedded = extractor ? extractor->warmup() : platform::Result<void, DiarizationFailure>(platform::fail(extractor.error()));
  if (embedded && models.pldaRhoModel) {
    const platform::ml::ModelThreads threads(budget_.get(), *models.pldaRhoModel);
    embedded = plda.warmUp();
  }
  if (embedded) {
    logger_.debug("Embedding stack prewarmed in " + formatText("%.3f", secondsSince(started)) + "s");
  } else {
    logger_.debug("Embedding prewarm skipped: " + embedded.error().localizedDescription());
  }
}

platform::Result<DiarizationResult, DiarizationFailure> OfflineDiarizerManager::process(
    const std::filesystem::path& audioURL, const Progress& progress) {
  auto made = AudioSourceFactory().makeDiskBackedSource(audioURL, static_cast<int>(config_.segmentation.sampleRate));
  if (!made) return platform::fail(DiarizationFailure(std::move(made).error()));
  auto result = runPipeline(made->source, progress, made->duration);
  // Runs for success and failure alike, since runPipeline reports trouble through its result. It
  // must not move up: both stages and the re-embedding callback read from the source.
  made->source.cleanup();
  return result;
}

platform::Result<DiarizationResult, DiarizationFailure> OfflineDiarizerManager::process(std::vector<float> audio,
                                                                                        const Progress& progress) {
  const ArrayAudioSampleSource source(std::move(audio));
  // The source can live on this stack frame because runPipeline joins its threads before it
  // returns. The 0 stands for loading time, as nothing was read from disk.
  return runPipeline(source, progress, 0);
}

platform::Result<DiarizationResult, DiarizationFailure> OfflineDiarizerManager::runPipeline(
    const AudioSampleSource& source, const Progress& progress, double audioLoadingSeconds) {
  const OfflineDiarizerConfig config = config_;
  // Validation precedes loading, so a bad configuration costs no download. It also precedes the
  // window arithmetic below.
  if (auto valid = config.validate(); !valid) return platform::fail(DiarizationFailure(valid.error()));
  if (!models_) {
    if (auto prepared = prepareModels(); !prepared) return platform::fail(prepared.error());
    if (!models_) return platform::fail(DiarizationFailure(OfflineDiarizationError::modelNotLoaded("offline-diarizer")));
  }
  // This copy shares ownership of the models, so the run keeps its set alive whatever happens to
  // models_ meanwhile.
  const OfflineDiarizerModels models = *models_;
  // Started after any model loading, so the total covers the pipeline alone.
  const auto pipelineStart = Clock::now();
  const auto samples = static_cast<int64_t>(source.sampleCount());
  const int64_t step = config.segmentation.stepSize();
  // Rounds up: with a step of 32000, 320000 samples give 10 and 320001 give 11. Empty audio gives
  // 1 instead of 0. The figure is used for progress reports alone, and stepSize() being at least 1
  // keeps the division valid.
  const int64_t expected = std::max<int64_t>(1, (samples + step - 1) / step);

  // The channel and the cancellation source are declared before the two futures. Futures from
  // std::async wait for their task when destroyed, so the objects the tasks refer to outlive them
  // even if an exception leaves this function.
  platform::Channel<SegmentationChunk> chunks;
  platform::CancellationSource cancellation;
  auto segmentationTask = std::async(std::launch::async, [&]() {
    const auto started = Clock::now();
    auto output = OfflineSegmentationProcessor(budget_).segment(
        source, *models.segmentationModel, config.segmentation,
        [&](SegmentationChunk chunk) {
          // Reported before the push, because the chunk is moved from on the next line. Index 0 is
          // reported as 1.
          if (progress) progress(chunk.chunkIndex + 1, expected);
          return !chunks.push(std::move(chunk));
        },
        cancellation.token());
    // Reached after a failed segmentation too. It tells the consumer that no more chunks will
    // come; without it the embedding stage would be left waiting.
    chunks.finish();
    return std::make_pair(std::move(output), secondsSince(started));
  });
  auto embeddingTask = std::async(std::launch::async, [&]() {
    const auto started = Clock::now();
    auto extractor = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel,
                                                     PLDATransform(models.pldaRhoModel, models.pldaPsi), config, budget_);
    if (!extractor) {
      // With no consumer left, segmenting the rest of the recording would be wasted work.
      cancellation.cancel();
      return std::make_pair(platform::Result<std::vector<TimedEmbedding>, DiarizationFailure>(
                                platform::fail(extractor.error())),
                            secondsSince(started));
    }
    auto embeddings = extractor->extractEmbeddings(source, chunks, cancellation.token());
    if (!embeddings) cancellation.cancel();
    return std::make_pair(std::move(embeddings), secondsSince(started));
  });
  auto [segmented, segmentationSeconds] = segmentationTask.get();
  // Cancelling before the next get() keeps it from waiting for embeddings that can no longer be
  // used. Both tasks are joined before either error is returned.
  if (!segmented) cancellation.cancel();
  auto [embedded, embeddingSeconds] = embeddingTask.get();
  if (!segmented) return platform::fail(segmented.error());
  if (!embedded) return platform::fail(embedded.error());

  logger_.debug("Segmentation completed in " + shortestText(segmentationSeconds) + "s (async)");
  logger_.debug("Embedding extraction produced " + std::to_string(embedded->size()) + " vectors in " +
                shortestText(embeddingSeconds) + "s (async)");
  const auto& timedEmbeddings = *embedded;
  // No vectors means nothing to cluster, so the stages below can count on at least one.
  if (timedEmbeddings.empty()) return platform::fail(DiarizationFailure(OfflineDiarizationError::noSpeechDetected()));

  const ClusteringOutcome clustering = ClusteringStage{config, models.pldaPsi}.run(timedEmbeddings, *segmented);

  // Left empty when re-embedding is disabled, when there are no centroids or when the extractor
  // cannot be made. The last case does not fail the run; reconstruction is just called without the
  // callback.
  OfflineReconstruction::Reembed reembed;
  // Declared outside the block because the callback captures it by reference and is called later,
  // from reconstruct.
  std::optional<OfflineEmbeddingExtractor> reembedder;
  if (config.zeroVoteReembed.enabled && !clustering.centroids.empty()) {
    auto made = OfflineEmbeddingExtractor::make(models.fbankModel, models.embeddingModel,
                                                PLDATransform(models.pldaRhoModel, models.pldaPsi), config, budget_);
    if (made) {
      reembedder.emplace(std::move(*made));
      reembed = [&](double start, double end) -> std::optional<std::vector<float>> {
        auto span = reembedder->embedSpan(source, start, end);
        // The error is dropped here, so one span that cannot be embedded does not end the run.
        if (!span) return std::nullopt;
        return *span;
      };
    }
  }
  const OfflineReconstruction reconstruction{config};
  auto segments = reconstruction.reconstruct(*segmented, clustering.clusterTable, clustering.centroids, reembed);
  // Derived from the finished segments, so it must be computed before they are moved into the
  // result.
  auto database = OfflineReconstruction::speakerDatabase(segments);

  if (config.exportOptions.embeddingsPath) {
    auto exported =
        exportEmbeddings(timedEmbeddings, clustering.assignments, *config.exportOptions.embeddingsPath, logger_);
    if (!exported) return platform::fail(std::move(exported).error());
  }
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  if (config.exposeChunkEmbeddings) {
    chunkEmbeddings = buildPublicChunkEmbeddings(timedEmbeddings, clustering.assignments, logger_);
  }

  const double total = secondsSince(pipelineStart);
  const double clusteringSeconds = clustering.clusteringSeconds;
  // The two stages overlap in time, so their sum can exceed the total: 10 s in all with 8 s, 9 s
  // and 0.5 s gives -7.5, reported as 0. The figure is therefore a lower bound for the remaining
  // work.
  const double postProcessing =
      std::max(0.0, total - segmentationSeconds - embeddingSeconds - clusteringSeconds);
  DiarizationResult result;
  result.segments = std::move(segments);
  result.speakerDatabase = std::move(database);
  result.chunkEmbeddings = std::move(chunkEmbeddings);
  // The compilation time belongs to the loaded set, so each run with the same models reports the
  // same value.
  result.timings = PipelineTimings(models.compilationDuration, audioLoadingSeconds, segmentationSeconds,
                                   embeddingSeconds, clusteringSeconds, postProcessing);
  return result;
}

}  // namespace vantrel
