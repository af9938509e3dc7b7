#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/styletts2/style_tts2_failure.h"

namespace vantrel {

// The eight default StyleTTS2 models, each with its own compute units, and the larger BERT
// and sampler variants, loaded one token-length bucket at a time as texts need them. One
// operation runs at a time; downloads run outside the lock.
class StyleTTS2ModelStore {
 public:
  using Model = std::shared_ptr<platform::ml::MLModel>;
  using Units = platform::ml::MLComputeUnits;

  StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, Units computeUnits);

  // Fetches missing files and loads the default set; a set that fails to load keeps nothing.
  StyleTTS2Result<void> loadIfNeeded();

  StyleTTS2Result<Model> textEncoder();
  StyleTTS2Result<Model> bert();
  StyleTTS2Result<Model> refEncoder();
  StyleTTS2Result<Model> fusedDiffusionSampler();
  StyleTTS2Result<Model> durationPredictor();
  StyleTTS2Result<Model> fusedF0nHarSource();
  StyleTTS2Result<Model> decoderPre();
  StyleTTS2Result<Model> decoderUpsample();

  // The default-length model up to 57 tokens, else the smallest bucket's, fetched on demand.
  StyleTTS2Result<Model> bertModel(int64_t tokenCount);
  StyleTTS2Result<Model> samplerModel(int64_t tokenCount);
  // The smallest bucket that holds the count (no default-length rule).
  static platform::Result<int, StyleTTS2Error> bucket(int64_t tokenCount);
  StyleTTS2Result<std::filesystem::path> modelDirectory();
  void unload();

  Units computeUnits() const { return computeUnits_; }

  // The first input or output of a model file (a bucket's included) that differs from what
  // synthesis feeds and reads; the outputs are read in name order, so their count is checked.
  static std::optional<std::string> contractProblem(const platform::ml::MLModel& model, const std::string& file);

 private:
  enum Slot { textEncoderSlot, bertSlot, refEncoderSlot, samplerSlot, durationSlot, f0nSlot, decoderPreSlot,
              decoderUpsampleSlot, slotCount };
  StyleTTS2Result<Model> slot(Slot which);
  StyleTTS2Result<Model> bucketModel(int64_t tokenCount, bool bert);
  StyleTTS2Result<Model> loadModel(const std::filesystem::path& folder, const std::string& file, Units units) const;
  Units unitsFor(Units tableUnits) const { return computeUnits_ == Units::cpuOnly ? Units::cpuOnly : tableUnits; }

  std::mutex mutex_;
  AppLogger logger_{"StyleTTS2ModelStore"};
  Model models_[slotCount];
  std::map<int, Model> bucketBertModels_;
  std::map<int, Model> bucketSamplerModels_;
  std::optional<std::filesystem::path> repoDirectory_;
  std::optional<std::filesystem::path> directory_;
  Units computeUnits_;
};

}  // namespace vantrel
