#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "vantrel/asr/asr_models.h"
#include "vantrel/asr/sliding_window_asr_manager.h"
#include "vantrel/asr/streaming/streaming_asr_manager.h"
#include "vantrel/asr/streaming/streaming_model_variant.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// Live transcription of several sources from one loaded Parakeet model set: one sliding-window
// recogniser and one streaming engine per source at most. Each operation holds the session's
// lock for its whole length, so two creations for one source build one recogniser.
class SlidingWindowAsrSession {
 public:
  // Loads the shared set; by default the v3 int8 set of the default cache, downloaded when missing.
  using ModelLoader = std::function<ASRResultOf<AsrModels>()>;
  // A new, unloaded streaming recogniser for a variant; by default the variants' factory.
  using EngineFactory = std::function<std::shared_ptr<StreamingAsrManager>(StreamingModelVariant)>;
  using StreamMap = std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>;

  explicit SlidingWindowAsrSession(ModelLoader loader = {}, EngineFactory engineFactory = {});

  SlidingWindowResultOf<void> initialize();
  SlidingWindowResultOf<std::shared_ptr<SlidingWindowAsrManager>> createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config);
  std::shared_ptr<SlidingWindowAsrManager> streamForSource(AudioSource source) const;
  void removeStream(AudioSource source);
  StreamMap activeStreams() const;

  SlidingWindowResultOf<std::shared_ptr<StreamingAsrManager>> createEngine(StreamingModelVariant variant,
                                                                           AudioSource source);
  std::shared_ptr<StreamingAsrManager> engineForSource(AudioSource source) const;
  void removeEngine(AudioSource source);

  void cleanup();

 private:
  SlidingWindowResultOf<void> initializeLocked();

  AppLogger logger_{"SlidingWindowSession"};
  ModelLoader loader_;
  EngineFactory engineFactory_;
  std::optional<AsrModels> loadedModels_;
  StreamMap streams_;
  std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
  mutable std::mutex mutex_;
};

}  // namespace vantrel
