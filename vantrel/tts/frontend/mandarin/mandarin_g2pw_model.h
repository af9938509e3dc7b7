#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model.h"
#include "vantrel/tts/frontend/mandarin/mandarin_bert_tokenizer.h"
#include "vantrel/tts/frontend/mandarin/mandarin_polyphone_catalog.h"

namespace vantrel {

// Picks the reading of polyphonic characters with the g2pW classifier: the sentence is
// encoded once, and each ambiguous character's token position is scored over the
// catalogue's labels; the best of the character's own candidates wins. One call at a time.
class MandarinG2pwModel {
 public:
  struct InferenceError {
    enum class Case { missingOutput, shapeMismatch };
    Case kind = Case::missingOutput;
    std::string text;
    std::string errorDescription() const;
  };
  using Failure = std::variant<InferenceError, platform::ml::MLModelError>;
  static std::string description(const Failure& failure);

  // The first input or output that differs from what predictions feed and read.
  static std::optional<std::string> contractProblem(const platform::ml::MLModel& model);
  MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                    MandarinPolyphoneCatalog catalog, int maxLength);

  // Character index to the chosen label; positions that cannot be classified are absent.
  platform::Result<std::map<int, std::string>, Failure> predict(const std::vector<std::string>& characters,
                                                                const std::vector<int>& positions);
  platform::Result<std::vector<float>, Failure> logits(const std::vector<int32_t>& inputIds,
                                                       const std::vector<int32_t>& attentionMask,
                                                       const std::vector<int32_t>& tokenTypeIds, int32_t targetPosition);
  static platform::Result<platform::ml::MLMultiArrayPtr, Failure> makeInt32Array(const std::vector<int32_t>& values,
                                                                                 const std::vector<int64_t>& shape);

  const MandarinPolyphoneCatalog& catalog() const { return catalog_; }

 private:
  platform::Result<std::vector<float>, Failure> logitsLocked(const std::vector<int32_t>& inputIds,
                                                             const std::vector<int32_t>& attentionMask,
                                                             const std::vector<int32_t>& tokenTypeIds,
                                                             int32_t targetPosition);

  std::mutex mutex_;
  std::shared_ptr<platform::ml::MLModel> model_;
  MandarinBertTokenizer tokenizer_;
  MandarinPolyphoneCatalog catalog_;
  int maxLength_;
};

}  // namespace vantrel
