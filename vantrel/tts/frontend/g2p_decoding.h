#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model_error.h"
#include "platform/ml/ml_multi_array.h"

namespace vantrel::g2p {

// Token ids as a [1, n] array of 32-bit integers.
platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError> idArray(const std::vector<int32_t>& ids);

// The index of the highest score at [0, row, k] of [1, n, V] logits; the lowest index wins
// a tie, and NaN never wins. 0 when V is 0; nothing when the logits have no such row.
std::optional<int32_t> argmaxAtRow(const platform::ml::MLMultiArray& logits, int64_t row);

}  // namespace vantrel::g2p
