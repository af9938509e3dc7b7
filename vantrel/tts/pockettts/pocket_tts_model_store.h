#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/pockettts/pocket_tts_constants_bundle.h"
#include "vantrel/tts/pockettts/pocket_tts_failure.h"
#include "vantrel/tts/pockettts/pocket_tts_language.h"
#include "vantrel/tts/pockettts/pocket_tts_layer_keys.h"
#include "vantrel/tts/pockettts/pocket_tts_mimi_keys.h"
#include "vantrel/tts/pockettts/pocket_tts_voice_data.h"

namespace vantrel {

// The two functions of the stateful Neural Engine model.
struct PocketTtsStateModels {
  std::shared_ptr<platform::ml::MLModel> prefill;
  std::shared_ptr<platform::ml::MLModel> generate;
};

// Everything one language pack needs at run time: the models of the placement, their keys,
// the constants, the voices asked for and, on demand, the Mimi encoder. Operations are
// serialised on the store. A load either completes (models, keys and constants) or leaves
// nothing behind, so a later load tries again and reports its failure.
class PocketTtsModelStore {
 public:
  using ModelPtr = std::shared_ptr<platform::ml::MLModel>;

  // What a load leaves, read at once by the synthesis paths.
  struct Contents {
    ModelPtr condStepModel;
    ModelPtr condPrefillModel;
    ModelPtr flowlmStepModel;
    ModelPtr flowDecoderModel;
    ModelPtr mimiDecoderModel;
    std::optional<PocketTtsStateModels> stateModelsStore;
    std::shared_ptr<const PocketTtsConstantsBundle> constantsBundle;
    std::optional<std::filesystem::path> languageRootDirectory;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeysCache;
  };

  PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement);

  PocketTtsResult<void> loadIfNeeded();
  bool isLoaded() const;
  Contents contents() const;

  PocketTtsResult<ModelPtr> condStep() const;
  PocketTtsResult<ModelPtr> condPrefill() const;
  PocketTtsResult<ModelPtr> flowlmStep() const;
  PocketTtsResult<ModelPtr> flowDecoder() const;
  PocketTtsResult<ModelPtr> mimiDecoder() const;
  PocketTtsResult<ModelPtr> mimiEncoder() const;
  bool hasCondPrefill() const;
  PocketTtsResult<std::shared_ptr<const PocketTtsConstantsBundle>> constants() const;
  PocketTtsResult<std::filesystem::path> repositoryDirectory() const;

  // A voice by name: cached, else fetched when missing and read.
  PocketTtsResult<PocketTtsVoiceData> voiceData(const std::string& name);
  PocketTtsResult<void> loadMimiEncoderIfNeeded();
  bool isMimiEncoderAvailable() const;
  // Clone with the loaded encoder; never loads it.
  PocketTtsResult<PocketTtsVoiceData> cloneVoiceFromFile(const std::filesystem::path& audioFile) const;
  PocketTtsResult<PocketTtsVoiceData> cloneVoiceFromSamples(const std::vector<float>& samples) const;

  PocketTtsLanguage language() const { return language_; }
  PocketTtsPrecision precision() const { return precision_; }
  PocketTtsModelPlacement placement() const { return placement_; }

  // The first input of the four models that differs from what synthesis feeds.
  static std::optional<std::string> contractProblem(const platform::ml::MLModel& cond, const platform::ml::MLModel& step,
                                                    const platform::ml::MLModel& flowDecoder,
                                                    const platform::ml::MLModel& mimi, int layers, bool ane);
  // The same for the prefill and generate functions of the stateful model.
  static std::optional<std::string> stateContractProblem(const platform::ml::MLModel& prefill,
                                                         const platform::ml::MLModel& generate);

 private:
  PocketTtsResult<Contents> load(const std::filesystem::path& languageRoot) const;
  PocketTtsResult<Contents> loadStateModels(const std::filesystem::path& languageRoot) const;

  AppLogger logger_{"com.vantrel.tts", "PocketTtsModelStore"};
  mutable std::recursive_mutex mutex_;
  std::optional<Contents> loaded_;
  ModelPtr mimiEncoderModel_;
  std::map<std::string, PocketTtsVoiceData> voiceCache_;
  const std::optional<std::filesystem::path> directory_;
  const PocketTtsLanguage language_;
  const PocketTtsPrecision precision_;
  const PocketTtsModelPlacement placement_;
};

}  // namespace vantrel
