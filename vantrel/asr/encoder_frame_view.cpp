/*
 * Reads single encoder frames in place from a three-axis float array. make checks the array and
 * works out which axis is time and which is hidden; copyFrame then uses the strides stored there
 * to gather one frame into the caller's buffer. The view holds the array handle beside the raw
 * pointer taken from it, and every frame index is checked against the count that make settled.
 */
#include "vantrel/asr/encoder_frame_view.h"

#include <cstring>
#include <limits>

namespace vantrel {
namespace {

bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::string shapeDescription(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Strides count floats, not bytes.
void stridedCopy(const float* source, std::int64_t sourceStride, float* destination, std::int64_t destinationStride,
                 std::int64_t count) {
  if (sourceStride == 1 && destinationStride == 1) {
    // memmove allows the two ranges to overlap; the strided loop below makes no such promise.
    // count must not be negative, as the cast would turn it into a huge size.
    if (source != destination) std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(float));
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) destination[i * destinationStride] = source[i * sourceStride];
}

platform::Result<EncoderFrameView, ASRError> EncoderFrameView::make(const MLMultiArrayPtr& encoderOutput,
                                                                    std::int64_t validLength,
                                                                    std::int64_t expectedHiddenSize) {
  using platform::fail;
  const auto& shape = encoderOutput->shape();
  if (shape.size() != 3) return fail(ASRError::processingFailed("Invalid encoder output shape: " + shapeDescription(shape)));
  // Frame addresses are computed without a batch offset, so only a single batch can be read.
  if (shape[0] != 1) return fail(ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0])));
  EncoderFrameView view;
  // Axis 1 is tried first, so if both axes have the expected size, axis 1 is taken as hidden.
  if (shape[1] == expectedHiddenSize) {
    view.hiddenAxis = 1;
    view.timeAxis = 2;
  } else if (shape[2] == expectedHiddenSize) {
    view.hiddenAxis = 2;
    view.timeAxis = 1;
  } else {
    return fail(ASRError::processingFailed("Encoder hidden size mismatch: " + shapeDescription(shape) + ", expected " +
                                           std::to_string(expectedHiddenSize)));
  }
  const auto& strides = encoderOutput->strides();
  view.timeStride = strides[static_cast<std::size_t>(view.timeAxis)];
  view.hiddenStride = strides[static_cast<std::size_t>(view.hiddenAxis)];
  // Frames past validLength are cut off: 188 frames with a validLength of 150 give a count of 150.
  // A zero or negative validLength ends in the error below.
  view.count = std::min(shape[static_cast<std::size_t>(view.timeAxis)], validLength);
  if (view.count < 1) return fail(ASRError::processingFailed("Encoder output has no frames"));
  // Must pass before the data pointer is cast to float further down.
  if (encoderOutput->dataType() != MLMultiArrayDataType::float32) {
    return fail(ASRError::processingFailed(std::string("Unsupported encoder output type: ") +
                                           platform::ml::dataTypeName(encoderOutput->dataType())));
  }
  // The model layer addresses every array from its first element, so strides are never
  // negative here; a negative one would need an offset from the far end.
  if (view.timeStride < 0 || view.hiddenStride < 0) {
    return fail(ASRError::processingFailed("Unsupported encoder output strides: " + shapeDescription(strides)));
  }
  view.timeBaseOffset = 0;
  view.array = encoderOutput;
  view.basePointer = static_cast<const float*>(encoderOutput->dataPointer());
  view.hiddenSize = expectedHiddenSize;
  return view;
}

platform::Result<void, ASRError> EncoderFrameView::copyFrame(std::int64_t index, float* destination,
                                                             std::int64_t destinationStride) const {
  using platform::fail;
  // The limit is the valid count, so frames beyond it are refused even where the array has memory
  // for them.
  if (index < 0 || index >= count) {
    return fail(ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index)));
  }
  // make rejects only negative strides; a zero here would repeat one value through the whole
  // frame.
  if (hiddenStride == 0) return fail(ASRError::processingFailed("Invalid hidden stride: 0"));
  if (!fitsInt32(hiddenSize)) return fail(ASRError::processingFailed("Hidden size exceeds supported range"));
  if (!fitsInt32(hiddenStride)) return fail(ASRError::processingFailed("Hidden stride exceeds supported range"));
  if (!fitsInt32(destinationStride)) return fail(ASRError::processingFailed("Destination stride exceeds supported range"));
  // With shape [1, 1024, 188] and strides of 188 for hidden and 1 for time, frame 5 starts at
  // element 5 and takes every 188th float. The destination needs room for (hiddenSize - 1) *
  // destinationStride + 1 floats, which the caller must ensure.
  const float* source = basePointer + index * timeStride + timeBaseOffset;
  stridedCopy(source, hiddenStride, destination, destinationStride, hiddenSize);
  return {};
}

}  // namespace vantrel
