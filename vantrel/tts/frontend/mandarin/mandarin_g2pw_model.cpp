/*
 * Labels chosen characters of a sentence by running a classifier model at their token positions.
 * predict encodes the characters once, then runs the model once for each position it can classify,
 * with the same ids, mask and types and a different target. Each run passes through logitsLocked,
 * which wraps the vectors in int32 arrays and copies the output into floats indexed by label id.
 * logits and predict share one mutex, so their model runs never overlap. contractProblem lists the
 * input and output names that logitsLocked uses, so the two must change together.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_g2pw_model.h"

#include <limits>

#include "vantrel/shared/models/model_contract.h"

namespace vantrel {
namespace {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using InferenceError = MandarinG2pwModel::InferenceError;

// Renders {1, 12} as "[1, 12]" for error messages; an empty shape gives "[]".
std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

// The meaning of text depends on kind: just the output's name for missingOutput, the whole detail
// for shapeMismatch.
std::string InferenceError::errorDescription() const {
  if (kind == Case::missingOutput) return "g2pW model output '" + text + "' is missing";
  return "g2pW shape mismatch: " + text;
}

std::string MandarinG2pwModel::description(const Failure& failure) {
  if (const auto* error = std::get_if<InferenceError>(&failure)) return error->errorDescription();
  return std::get<platform::ml::MLModelError>(failure).description;
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

// The element count is checked before anything is allocated, because the copy loop writes
// values.size() elements and trusts the array to hold them. Shape {1, 12} needs exactly 12 values;
// 11 give a shapeMismatch.
platform::Result<platform::ml::MLMultiArrayPtr, MandarinG2pwModel::Failure> MandarinG2pwModel::makeInt32Array(
    const std::vector<int32_t>& values, const std::vector<int64_t>& shape) {
  int64_t count = 1;
  for (int64_t dimension : shape) count *= dimension;
  if (count != static_cast<int64_t>(values.size())) {
    return platform::fail(InferenceError{InferenceError::Case::shapeMismatch,
                                         "expected " + std::to_string(count) + " elements for shape " +
                                             shapeText(shape) + ", got " + std::to_string(values.size())});
  }
  auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
  if (!array) return platform::fail(array.error());
  auto* data = static_cast<int32_t*>((*array)->dataPointer());
  for (std::size_t i = 0; i < values.size(); ++i) data[i] = values[i];
  return *array;
}

platform::Result<std::vector<float>, MandarinG2pwModel::Failure> MandarinG2pwModel::logits(
    const std::vector<int32_t>& inputIds, const std::vector<int32_t>& attentionMask,
    const std::vector<int32_t>& tokenTypeIds, int32_t targetPosition) {
  // The mutex is not recursive, so the work sits in logitsLocked, which expects the lock to be
  // held already. predict holds it for its whole loop and must call that method, not this one.
  std::lock_guard lock(mutex_);
  return logitsLocked(inputIds, attentionMask, tokenTypeIds, targetPosition);
}

platform::Result<std::vector<float>, MandarinG2pwModel::Failure> MandarinG2pwModel::logitsLocked(
    const std::vector<int32_t>& inputIds, const std::vector<int32_t>& attentionMask,
    const std::vector<int32_t>& tokenTypeIds, int32_t targetPosition) {
  // One batch row whose length comes from inputIds alone. A mask or type vector of another length
  // therefore fails in makeInt32Array before the model runs.
  const std::vector<int64_t> shape = {1, static_cast<int64_t>(inputIds.size())};
  auto ids = makeInt32Array(inputIds, shape);
  if (!ids) return platform::fail(ids.error());
  auto mask = makeInt32Array(attentionMask, shape);
  if (!mask) return platform::fail(mask.error());
  auto types = makeInt32Array(tokenTypeIds, shape);
  if (!types) return platform::fail(types.error());
  auto target = makeInt32Array({targetPosition}, {1});
  if (!target) return platform::fail(target.error());
  auto output = model_->prediction(platform::ml::MLDictionaryFeatureProvider({
      {"input_ids", MLFeatureValue(*ids)},
      {"attention_mask", MLFeatureValue(*mask)},
      {"token_type_ids", MLFeatureValue(*types)},
      {"target_position", MLFeatureValue(*target)},
  }));
  if (!output) return platform::fail(output.error());
  const auto logits = (*output)->featureValue("logits");
  // An output that is absent and one that is not an array are both reported as missingOutput.
  if (!logits || !logits->multiArrayValue()) {
    return platform::fail(InferenceError{InferenceError::Case::missingOutput, "logits"});
  }
  const MLMultiArray& array = *logits->multiArrayValue();
  // Copied in linear order without looking at the shape; predict relies on element i being the
  // score of label i.
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  for (int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  return values;
}

platform::Result<std::map<int, std::string>, MandarinG2pwModel::Failure> MandarinG2pwModel::predict(
    const std::vector<std::string>& characters, const std::vector<int>& positions) {
  std::map<int, std::string> chosen;
  // With nothing to classify, neither the lock nor the tokenizer is needed.
  if (positions.empty()) return chosen;
  std::lock_guard lock(mutex_);
  const auto encoded = tokenizer_.encode(characters, maxLength_);
  for (int position : positions) {
    // A position needs both a character and an entry in the encoding's token map. One without
    // either is skipped rather than failed, so callers see it as a missing key.
    if (position < 0 || static_cast<std::size_t>(position) >= characters.size() ||
        static_cast<std::size_t>(position) >= encoded.tokenPositionForChar.size()) {
      continue;
    }
    const std::vector<int>* candidates = catalog_.candidates(characters[static_cast<std::size_t>(position)]);
    if (candidates == nullptr || candidates->empty()) continue;
    auto scores = logitsLocked(encoded.inputIds, encoded.attentionMask, encoded.tokenTypeIds,
                               encoded.tokenPositionForChar[static_cast<std::size_t>(position)]);
    // One failed run ends the call and drops the labels already chosen.
    if (!scores) return platform::fail(scores.error());
    // The first candidate is the fallback when no candidate id lies inside the scores. The strict
    // comparison below also lets the earlier candidate win a tie: for candidates 4 and 9 that both
    // score 1.5, 4 stays.
    int best = candidates->front();
    float bestScore = -std::numeric_limits<float>::infinity();
    for (int candidate : *candidates) {
      if (candidate < 0 || static_cast<std::size_t>(candidate) >= scores->size()) continue;
      const float score = (*scores)[static_cast<std::size_t>(candidate)];
      if (score > bestScore) {
        bestScore = score;
        best = candidate;
      }
    }
    // A best id without a label in the catalogue leaves the position out of the result.
    if (auto label = catalog_.label(best)) chosen[position] = std::move(*label);
  }
  return chosen;
}

std::optional<std::string> MandarinG2pwModel::contractProblem(const platform::ml::MLModel& model) {
  namespace C = ModelContract;
  // The second dimension is open because it follows the length of the encoded sentence, while
  // target_position holds a single index per run.
  return C::firstProblem({
      C::arrayInputProblem(model, "g2pw", "input_ids", {1, C::any}),
      C::arrayInputProblem(model, "g2pw", "attention_mask", {1, C::any}),
      C::arrayInputProblem(model, "g2pw", "token_type_ids", {1, C::any}),
      C::arrayInputProblem(model, "g2pw", "target_position", {1}),
      C::outputProblem(model, "g2pw", "logits"),
  });
}

}  // namespace vantrel
