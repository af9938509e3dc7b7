/*
 * Ties the phonemizer, mel extractor, model store and synthesizer into one object with a two-step
 * life: construction keeps only the settings, and initialize() loads the models and builds the
 * parts; create() does both. The synthesis calls differ in where they enter the chain: at text, at
 * IPA, at ids, or at ids with a ready mel. Failures come back in the StyleTTS2Result.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/styletts2/style_tts2_constants.h"
#include "vantrel/tts/styletts2/style_tts2_failure.h"
#include "vantrel/tts/styletts2/style_tts2_mel_extractor.h"
#include "vantrel/tts/styletts2/style_tts2_model_store.h"
#include "vantrel/tts/styletts2/style_tts2_phonemizer.h"
#include "vantrel/tts/styletts2/style_tts2_synthesizer.h"

namespace vantrel {

// The public entry of the StyleTTS2 engine: text, IPA phonemes or token ids spoken in the
// voice of a reference recording, as 24 kHz samples. There is no built-in voice.
class StyleTTS2Manager {
 public:
  using Floats = std::vector<float>;
  using Units = platform::ml::MLComputeUnits;

  explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt, Units computeUnits = Units::all);
  static StyleTTS2Result<std::unique_ptr<StyleTTS2Manager>> create(
      std::optional<std::filesystem::path> directory = std::nullopt, Units computeUnits = Units::all);

  bool isInitialized();
  // Returns at once when already initialised; after cleanup() it has to be called again before the
  // next request.
  StyleTTS2Result<void> initialize();
  // The seed defaults to a fixed 0, so calls share it unless they pass their own.
  StyleTTS2Result<Floats> synthesize(std::string_view text, const std::filesystem::path& referenceAudio,
                                     uint64_t seed = 0, float alpha = StyleTTS2Constants::defaultAlpha,
                                     float beta = StyleTTS2Constants::defaultBeta);
  StyleTTS2Result<Floats> synthesizeIpa(std::string_view ipa, const std::filesystem::path& referenceAudio,
                                        uint64_t seed = 0, float alpha = StyleTTS2Constants::defaultAlpha,
                                        float beta = StyleTTS2Constants::defaultBeta);
  StyleTTS2Result<Floats> synthesizeTokens(const std::vector<int32_t>& ids, const std::filesystem::path& referenceAudio,
                                           uint64_t seed = 0, float alpha = StyleTTS2Constants::defaultAlpha,
                                           float beta = StyleTTS2Constants::defaultBeta);
  // `referenceMel` holds 80 × `frames` values: 300 frames need 24000.
  StyleTTS2Result<Floats> synthesizeTokensWithMel(const std::vector<int32_t>& ids, const Floats& referenceMel,
                                                  int64_t frames, uint64_t seed = 0,
                                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                                  float beta = StyleTTS2Constants::defaultBeta);
  // (80 rows of T frames, row after row; T)
  StyleTTS2Result<std::pair<Floats, int64_t>> computeReferenceMel(const std::filesystem::path& referenceAudio);
  // Requests already running keep their parts alive through their own pointers, but the model
  // store behind them is emptied.
  void cleanup();

  // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine" or "unknown".
  static std::string computeUnitsName(Units units);

 private:
  // Snapshot of the parts a request may need; all are null before initialize() succeeds.
  struct Parts {
    std::shared_ptr<StyleTTS2Phonemizer> phonemizer;
    std::shared_ptr<StyleTTS2MelExtractor> melExtractor;
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer;
  };
  Parts parts();
  StyleTTS2Result<std::pair<Floats, int64_t>> referenceMel(const StyleTTS2MelExtractor& extractor,
                                                           const std::filesystem::path& referenceAudio) const;
  StyleTTS2Result<Floats> synthesizeWithReference(const std::vector<int32_t>& ids,
                                                  const std::filesystem::path& referenceAudio, uint64_t seed,
                                                  float alpha, float beta);

  // Guards the four pointers below. directory_ and computeUnits_ do not change after construction
  // and are read without it.
  std::mutex mutex_;
  AppLogger logger_{"StyleTTS2Manager"};
  // Passed on to the model store and the G2P asset step; the lexicon cache step does not take it.
  std::optional<std::filesystem::path> directory_;
  Units computeUnits_;
  // Not in Parts: requests reach the models through the synthesizer, and only cleanup() needs the
  // store itself.
  std::shared_ptr<StyleTTS2ModelStore> store_;
  std::shared_ptr<StyleTTS2Phonemizer> phonemizer_;
  std::shared_ptr<StyleTTS2MelExtractor> melExtractor_;
  std::shared_ptr<StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace vantrel
