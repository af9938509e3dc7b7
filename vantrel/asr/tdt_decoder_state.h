#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/result.h"
#include "platform/ml/ml_feature_provider.h"
#include "vantrel/shared/models/ane_memory.h"

namespace vantrel {

// The prediction network's state carried from one decode call to the next. Copies share
// the LSTM arrays, which every decoder run updates in place.
struct TdtDecoderState {
  static constexpr std::int64_t predictionWidth = 640;

  MLMultiArrayPtr hiddenState;  // [layers, 1, width] Float32, width 640 in the published sets
  MLMultiArrayPtr cellState;    // [layers, 1, width] Float32
  std::optional<std::int64_t> lastToken;
  // The "decoder" output that belongs to the current LSTM arrays.
  MLMultiArrayPtr predictorOutput;
  // Frames the previous call's pointer ran past its input; absent after a last chunk.
  std::optional<std::int64_t> timeJump;

  static platform::Result<TdtDecoderState, ANEMemoryUtils::ANEMemoryError> create(
      std::int64_t decoderLayers, std::int64_t width = predictionWidth);
  // As create(); stops the process when the arrays cannot be allocated.
  static TdtDecoderState make(std::int64_t decoderLayers, std::int64_t width = predictionWidth);

  // Zeroes both arrays in place and forgets the token, the output and the time jump.
  void reset();
  // Takes "h_out" and "c_out" from a decoder prediction; a missing one keeps its array.
  void update(const platform::ml::MLFeatureProvider& decoderPrediction);
};

// A zero-filled row-major array on 64-byte aligned storage without row padding, so that the
// model layer hands it to the model as one contiguous block.
platform::Result<MLMultiArrayPtr, ANEMemoryUtils::ANEMemoryError> alignedContiguousArray(
    const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);

// Sets every logical element of a Float32 array to zero.
void zeroFloatArray(platform::ml::MLMultiArray& array);

}  // namespace vantrel
