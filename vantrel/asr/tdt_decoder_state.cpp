/*
 * Allocates, clears and replaces the LSTM state that the TDT decoder carries between calls.
 * create() builds both arrays or reports the allocation error, and make() wraps it for callers
 * that cannot go on without a state. reset() clears the arrays in place, so copies of the state
 * that share them are cleared too. update() swaps in the arrays a prediction returns.
 */
#include "vantrel/asr/tdt_decoder_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vantrel/asr/asr_failure.h"

namespace vantrel {

void zeroFloatArray(platform::ml::MLMultiArray& array) {
  if (array.count() == 0) return;
  if (array.isContiguous()) {
    // elementSize follows the array's own type, so the byte count fits any element width, and
    // all-zero bytes read as 0.
    std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * platform::ml::elementSize(array.dataType()));
    return;
  }
  // With padding the storage spans more than count() elements, so each one is written through its
  // logical index.
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
}

platform::Result<MLMultiArrayPtr, ANEMemoryUtils::ANEMemoryError> alignedContiguousArray(
    const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  std::int64_t count = 1;
  for (auto dimension : shape) {
    if (dimension < 1) return platform::fail(ANEMemoryUtils::ANEMemoryError::invalidShape);
    count *= dimension;
  }
  const std::size_t bytes = static_cast<std::size_t>(count) * platform::ml::elementSize(dataType);
  // aligned_alloc wants a size that is a multiple of the alignment: 4 bytes become (4 + 63) / 64 *
  // 64 = 64, while 2560 stay 2560.
  const std::size_t rounded = (bytes + 63) / 64 * 64;
  void* memory = std::aligned_alloc(64, rounded);
  if (!memory) return platform::fail(ANEMemoryUtils::ANEMemoryError::allocationFailed);
  std::memset(memory, 0, rounded);
  auto array = platform::ml::MLMultiArray::wrap(memory, shape, dataType, platform::ml::contiguousStrides(shape),
                                                [](void* p) { std::free(p); });
  if (!array) {
    std::free(memory);
    return platform::fail(ANEMemoryUtils::ANEMemoryError::allocationFailed);
  }
  return *array;
}

platform::Result<TdtDecoderState, ANEMemoryUtils::ANEMemoryError> TdtDecoderState::create(std::int64_t decoderLayers,
                                                                                          std::int64_t width) {
  const std::vector<std::int64_t> shape{decoderLayers, 1, width};
  auto hidden = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
  if (!hidden) return platform::fail(hidden.error());
  auto cell = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
  if (!cell) return platform::fail(cell.error());
  TdtDecoderState state;
  state.hiddenState = *hidden;
  state.cellState = *cell;
  zeroFloatArray(*state.hiddenState);
  zeroFloatArray(*state.cellState);
  return state;
}

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers, std::int64_t width) {
  auto state = create(decoderLayers, width);
  if (!state) {
    std::fprintf(stderr, "Failed to allocate decoder state: %s\n", describe(state.error()).c_str());
    std::abort();
  }
  return std::move(*state);
}

void TdtDecoderState::reset() {
  if (hiddenState) zeroFloatArray(*hiddenState);
  if (cellState) zeroFloatArray(*cellState);
  // With both the token and the output gone, the next decode primes the network with a blank.
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
}

void TdtDecoderState::update(const platform::ml::MLFeatureProvider& decoderPrediction) {
  if (auto hidden = decoderPrediction.featureValue("h_out"); hidden && hidden->multiArrayValue()) {
    hiddenState = hidden->multiArrayValue();
  }
  if (auto cell = decoderPrediction.featureValue("c_out"); cell && cell->multiArrayValue()) {
    cellState = cell->multiArrayValue();
  }
}

}  // namespace vantrel
