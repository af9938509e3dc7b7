#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/asr/asr_failure.h"
#include "vantrel/shared/models/ane_memory.h"

namespace vantrel {

// A read-only window onto one encoder output ([1, H, T] or [1, T, H] Float32) that copies
// one frame at a time without copying the array.
struct EncoderFrameView {
  std::int64_t hiddenSize = 0;
  std::int64_t count = 0;
  MLMultiArrayPtr array;
  std::int64_t timeAxis = 2;
  std::int64_t hiddenAxis = 1;
  std::int64_t timeStride = 0;
  std::int64_t hiddenStride = 0;
  std::int64_t timeBaseOffset = 0;
  const float* basePointer = nullptr;

  static platform::Result<EncoderFrameView, ASRError> make(const MLMultiArrayPtr& encoderOutput,
                                                           std::int64_t validLength, std::int64_t expectedHiddenSize);

  // Writes the hiddenSize values of frame `index` to `destination`, `destinationStride` apart.
  platform::Result<void, ASRError> copyFrame(std::int64_t index, float* destination,
                                             std::int64_t destinationStride) const;
};

// "[1, 512, 188]".
std::string shapeDescription(const std::vector<std::int64_t>& shape);
// Moves `count` floats between strided places; a block move when both strides are 1.
void stridedCopy(const float* source, std::int64_t sourceStride, float* destination, std::int64_t destinationStride,
                 std::int64_t count);

}  // namespace vantrel
