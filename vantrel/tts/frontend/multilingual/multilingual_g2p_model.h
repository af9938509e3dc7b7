#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/frontend/multilingual/multilingual_g2p_language.h"

namespace vantrel {

struct MultilingualG2PError {
  enum class Case { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
  Case kind = Case::modelLoadFailed;
  std::string text;
  std::string errorDescription() const;
};

// Phonemes of words in nine languages from a byte-level encoder-decoder pair: the input is
// the UTF-8 bytes of "<tag>: word", the output ids are the bytes of the phoneme string,
// each offset by 3. One call runs at a time.
class MultilingualG2PModel {
 public:
  using Failure = std::variant<MultilingualG2PError, platform::ml::MLModelError, platform::fs::FsError>;
  static std::string description(const Failure& failure);
  // The first input or output of the pair that differs from what phonemizing feeds and reads.
  static std::optional<std::string> contractProblem(const platform::ml::MLModel& encoder,
                                                    const platform::ml::MLModel& decoder);

  static constexpr int32_t padTokenId = 0;
  static constexpr int32_t eosTokenId = 1;
  static constexpr int32_t byteOffset = 3;
  static constexpr int maxDecodeSteps = 128;

  static MultilingualG2PModel& shared();
  MultilingualG2PModel() = default;
  MultilingualG2PModel(const MultilingualG2PModel&) = delete;
  MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

  platform::Result<void, Failure> ensureModelsLoaded();
  platform::Result<void, Failure> loadModels() { return ensureModelsLoaded(); }
  // One text per character of the predicted phonemes, blanks left out; nothing when the
  // prediction is empty or not UTF-8.
  platform::Result<std::optional<std::vector<std::string>>, Failure> phonemize(std::string_view word,
                                                                               MultilingualG2PLanguage language);

 private:
  platform::Result<void, Failure> loadLocked();

  std::mutex mutex_;
  AppLogger logger_{"com.vantrel.tts", "MultilingualG2PModel"};
  std::shared_ptr<platform::ml::MLModel> encoder_;
  std::shared_ptr<platform::ml::MLModel> decoder_;
};

}  // namespace vantrel
