#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/supertonic3/supertonic3_model_store.h"
#include "vantrel/tts/supertonic3/supertonic3_synthesizer.h"

namespace vantrel {

// The public entry of the Supertonic-3 engine: text of any length in one language and one
// voice style to mono samples, chunk by chunk, joined with a chosen silence.
class Supertonic3Manager {
 public:
  using Units = platform::ml::MLComputeUnits;

  explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt, Units computeUnits = Units::all,
                              Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption());
  static Supertonic3Result<std::unique_ptr<Supertonic3Manager>> create(
      std::optional<std::filesystem::path> directory = std::nullopt, Units computeUnits = Units::all,
      Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption());

  bool isInitialized();
  Supertonic3Result<void> initialize();
  // (samples, total duration in seconds: the chunks' durations plus the silences between them)
  Supertonic3Result<std::pair<std::vector<float>, float>> synthesize(const std::string& text, const std::string& language,
                                                                     const Supertonic3VoiceStyle& voiceStyle,
                                                                     std::int64_t steps = Supertonic3Constants::defaultSteps,
                                                                     float speed = Supertonic3Constants::defaultSpeed,
                                                                     float silenceDuration = 0.3f);
  void unload();
  std::shared_ptr<Supertonic3ModelStore> store();

  static std::string computeUnitsName(Units units);

 private:
  std::mutex mutex_;
  AppLogger logger_{"Supertonic3Manager"};
  const std::optional<std::filesystem::path> directory_;
  const Units computeUnits_;
  const Supertonic3VectorEstimator vectorEstimatorOption_;
  std::shared_ptr<Supertonic3ModelStore> store_;
  std::shared_ptr<Supertonic3Synthesizer> synthesizer_;
};

}  // namespace vantrel
