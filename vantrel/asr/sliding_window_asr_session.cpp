/*
 * Keeps two maps keyed by audio source: sliding-window recognisers, which are given the session's
 * loaded model set, and streaming engines, which prepare models of their own. The creators return
 * an existing entry, or build one and store it once it has started or its models are ready, so a
 * failed attempt leaves no entry behind. The model set is loaded on first need and kept until
 * cleanup(). One non-recursive mutex guards the maps and the set.
 */
#include "vantrel/asr/sliding_window_asr_session.h"

namespace vantrel {
namespace {

using platform::fail;

ASRResultOf<AsrModels> defaultModels() {
  return AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                    std::nullopt);
}

// The variant's own recogniser with a default model configuration.
std::shared_ptr<StreamingAsrManager> defaultEngine(StreamingModelVariant variant) {
  return makeManager(variant, platform::ml::MLModelConfiguration{});
}

}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession(ModelLoader loader, EngineFactory engineFactory)
    : loader_(loader ? std::move(loader) : ModelLoader(defaultModels)),
      engineFactory_(engineFactory ? std::move(engineFactory) : EngineFactory(defaultEngine)) {
  logger_.info("Created new SlidingWindowAsrSession");
}

SlidingWindowResultOf<void> SlidingWindowAsrSession::initialize() {
  std::lock_guard lock(mutex_);
  return initializeLocked();
}

// Needs mutex_ held, which lets createStream() load models without locking twice. A failed load
// stores nothing, so the next call tries again.
SlidingWindowResultOf<void> SlidingWindowAsrSession::initializeLocked() {
  if (loadedModels_) {
    logger_.info("Models already loaded, skipping initialization");
    return {};
  }
  logger_.info("Loading ASR models for session...");
  auto models = loader_();
  if (!models) return fail(models.error());
  loadedModels_ = std::move(*models);
  logger_.info("ASR models loaded successfully");
  return {};
}

SlidingWindowResultOf<std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::createStream(
    AudioSource source, const SlidingWindowAsrConfig& config) {
  std::lock_guard lock(mutex_);
  // An existing stream keeps the configuration it was made with, and `config` is ignored.
  if (auto found = streams_.find(source); found != streams_.end()) {
    logger_.warning(std::string("Stream already exists for source: ") + caseName(source) + ". Returning existing stream.");
    return found->second;
  }
  if (!loadedModels_) {
    if (auto loaded = initializeLocked(); !loaded) return fail(loaded.error());
    if (!loadedModels_) return fail(SlidingWindowAsrError::of(SlidingWindowAsrError::Case::modelsNotLoaded));
  }
  logger_.info(std::string("Creating new stream for source: ") + caseName(source));
  auto manager = std::make_shared<SlidingWindowAsrManager>(config);
  // Passes a copy of the set, leaving the session's own for later sources.
  manager->initialize(*loadedModels_);
  if (auto started = manager->start(source); !started) return fail(started.error());
  streams_[source] = manager;
  return manager;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::streamForSource(AudioSource source) const {
  std::lock_guard lock(mutex_);
  auto found = streams_.find(source);
  return found == streams_.end() ? nullptr : found->second;
}

// Drops the session's reference and does not cancel. A recogniser that a caller still holds goes
// on running; otherwise its destructor stops the loop here, with the session locked.
void SlidingWindowAsrSession::removeStream(AudioSource source) {
  std::lock_guard lock(mutex_);
  if (streams_.erase(source) > 0) logger_.info(std::string("Removed stream for source: ") + caseName(source));
}

// The map is a copy, but its pointers lead to the live recognisers.
SlidingWindowAsrSession::StreamMap SlidingWindowAsrSession::activeStreams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

SlidingWindowResultOf<std::shared_ptr<StreamingAsrManager>> SlidingWindowAsrSession::createEngine(
    StreamingModelVariant variant, AudioSource source) {
  std::lock_guard lock(mutex_);
  // The variant of an existing engine is not compared with the one asked for, so removeEngine()
  // must come first to change it.
  if (auto found = engines_.find(source); found != engines_.end()) {
    logger_.warning(std::string("Engine already exists for source: ") + caseName(source) + ". Returning existing engine.");
    return found->second;
  }
  logger_.info("Creating " + displayName(variant) + " engine for source: " + caseName(source));
  auto engine = engineFactory_ ? engineFactory_(variant) : nullptr;
  // The factory may return null for a variant, which becomes an error here.
  if (!engine) {
    return fail(ASRError::processingFailed("No streaming recogniser is available for " + displayName(variant)));
  }
  if (auto prepared = engine->prepareModels(); !prepared) return fail(prepared.error());
  engines_[source] = engine;
  return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::engineForSource(AudioSource source) const {
  std::lock_guard lock(mutex_);
  auto found = engines_.find(source);
  return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
  std::lock_guard lock(mutex_);
  if (engines_.erase(source) > 0) logger_.info(std::string("Removed engine for source: ") + caseName(source));
}

void SlidingWindowAsrSession::cleanup() {
  std::lock_guard lock(mutex_);
  logger_.info("Cleaning up SlidingWindowAsrSession...");
  // Clearing the map alone would not stop a recogniser that a caller still holds, so each is
  // cancelled first, which also ends its update stream.
  for (const auto& [source, manager] : streams_) {
    manager->cancel();
    logger_.info(std::string("Cancelled stream for source: ") + caseName(source));
  }
  for (const auto& [source, engine] : engines_) {
    (void)engine->reset();
    logger_.info(std::string("Reset engine for source: ") + caseName(source));
  }
  streams_.clear();
  engines_.clear();
  // The next initialize() or createStream() loads the models again.
  loadedModels_.reset();
  logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace vantrel
