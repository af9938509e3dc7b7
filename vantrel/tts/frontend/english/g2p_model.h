#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/json/json_reading.h"
#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// Phonemes of English words that the lexicon does not know, from an encoder-decoder pair
// with greedy decoding over a character vocabulary. One call runs at a time.
class G2PModel {
 public:
  struct G2PModelError {
    enum class Case { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    Case kind = Case::vocabLoadFailed;
    std::string text;
    std::string errorDescription() const;
  };
  // Model-layer, file and JSON errors pass through as they came.
  using Failure =
      std::variant<G2PModelError, platform::ml::MLModelError, platform::fs::FsError, platform::json::DecodingError>;
  static std::string description(const Failure& failure);
  // The first input or output of the pair that differs from what phonemizing feeds and reads.
  static std::optional<std::string> contractProblem(const platform::ml::MLModel& encoder,
                                                    const platform::ml::MLModel& decoder);

  // Most ids one word decodes to.
  static constexpr int kMaxDecodeSteps = 64;

  static G2PModel& shared();
  G2PModel() = default;
  G2PModel(const G2PModel&) = delete;
  G2PModel& operator=(const G2PModel&) = delete;

  // Loads the vocabulary and the two models from the cache folder Models/kokoro, whatever
  // is still missing.
  platform::Result<void, Failure> ensureModelsLoaded();
  // The phonemes of one word, or nothing when it decodes to no phoneme.
  platform::Result<std::optional<std::vector<std::string>>, Failure> phonemize(std::string_view word);

 private:
  platform::Result<void, Failure> loadLocked();
  platform::Result<void, Failure> loadVocabulary(const std::filesystem::path& folder);
  std::vector<int32_t> inputIds(std::string_view word) const;

  std::mutex mutex_;
  AppLogger logger_{"com.vantrel.tts", "G2PModel"};
  // Keyed by the character in NFC, so canonically equal spellings share an id.
  std::optional<std::unordered_map<std::string, int32_t>> graphemeToId_;
  std::optional<std::unordered_map<int32_t, std::string>> idToPhoneme_;
  int32_t bosTokenId_ = 1;
  int32_t eosTokenId_ = 2;
  int32_t unkTokenId_ = 3;
  std::shared_ptr<platform::ml::MLModel> encoder_;
  std::shared_ptr<platform::ml::MLModel> decoder_;
};

}  // namespace vantrel
