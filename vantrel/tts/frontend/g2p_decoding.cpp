/*
 * Moves data in and out of model arrays: token ids are packed into an input array, and the
 * best-scoring index is picked from a row of output scores.
 */
#include "vantrel/tts/frontend/g2p_decoding.h"

#include <limits>

namespace vantrel::g2p {

platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError> idArray(const std::vector<int32_t>& ids) {
  auto array = platform::ml::MLMultiArray::make({1, static_cast<int64_t>(ids.size())},
                                                platform::ml::MLMultiArrayDataType::int32);
  if (!array) return array;
  // The array was made with ids.size() elements of this type, which keeps the raw writes below in
  // bounds.
  auto* data = static_cast<int32_t*>((*array)->dataPointer());
  for (std::size_t i = 0; i < ids.size(); ++i) data[i] = ids[i];
  return array;
}

std::optional<int32_t> argmaxAtRow(const platform::ml::MLMultiArray& logits, int64_t row) {
  const auto& shape = logits.shape();
  if (shape.size() != 3 || shape[0] < 1 || row < 0 || row >= shape[1]) return std::nullopt;
  const int64_t vocabulary = shape[2];
  int32_t best = 0;
  // If no score is above minus infinity, nothing replaces the start value and index 0 is returned.
  double bestScore = -std::numeric_limits<double>::infinity();
  for (int64_t k = 0; k < vocabulary; ++k) {
    const double score = logits.value({0, row, k});
    if (score > bestScore) {
      bestScore = score;
      best = static_cast<int32_t>(k);
    }
  }
  return best;
}

}  // namespace vantrel::g2p
