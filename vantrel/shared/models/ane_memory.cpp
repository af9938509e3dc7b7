/*
 * Allocates padded, aligned arrays and builds views, copies and feature maps on them.
 * calculateOptimalStrides sets the default layout: rows are padded to whole tiles, so a logical
 * index and its memory slot can differ, and element access goes through offsetOf unless the array
 * is contiguous. The pool puts a mutex-guarded map of arrays by key on top of the allocator. The
 * feature providers at the end serve values from a map and can pass one model's output on as
 * another's input.
 */
#include "vantrel/shared/models/ane_memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/core/half.h"

namespace vantrel {

namespace {

// Multiplies only when the result fits, testing by division first because signed overflow is
// undefined; a != 0 guards that division. Factors come by value, so out may be the same variable
// as a factor, as the loop in createAlignedArray needs. On failure out is unchanged.
bool checkedProduct(std::int64_t a, std::int64_t b, std::int64_t& out) {
  if (a < 0 || b < 0) return false;
  if (a != 0 && b > std::numeric_limits<std::int64_t>::max() / a) return false;
  out = a * b;
  return true;
}

std::int64_t product(const std::vector<std::int64_t>& shape) {
  std::int64_t total = 1;
  for (auto dim : shape) total *= dim;
  return total;
}

// Length in elements with padding included: shape {2, 3, 20} with strides {96, 32, 1} gives 192,
// while product gives 120. Relies on the first stride being the widest.
std::int64_t span(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
  if (shape.empty()) return 0;
  return strides[0] * shape[0];
}

}  // namespace

// Types not named count as 4 bytes. createAlignedArray sizes memory from this, so a wider type
// needs a case of its own.
std::int64_t ANEMemoryUtils::elementSize(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    default: return 4;
  }
}

// Strides are in elements. Only the innermost row is rounded up: for {2, 3, 20} it becomes (20 +
// 15) / 16 * 16 = 32, and the next stride is 32 * 3 = 96, giving {96, 32, 1}. A one-dimensional
// shape keeps stride 1 and gets no padding.
std::vector<std::int64_t> ANEMemoryUtils::calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  if (shape.size() < 2) return strides;
  const std::int64_t last = shape.back();
  strides[shape.size() - 2] = (last + aneTileSize - 1) / aneTileSize * aneTileSize;
  for (std::size_t i = shape.size() - 2; i > 0; --i) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

platform::Result<MLMultiArrayPtr, ANEMemoryUtils::ANEMemoryError> ANEMemoryUtils::createAlignedArray(
    const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType, bool zeroClear) {
  for (auto dim : shape) {
    if (dim < 0) return platform::fail(ANEMemoryError::invalidShape);
  }
  const auto strides = calculateOptimalStrides(shape);
  // Counts slots, not logical elements: the outer dimensions times the padded row. For {2, 3, 20}
  // that is 6 * 32 = 192. An empty shape stays at 0.
  std::int64_t elements = 0;
  if (!shape.empty()) {
    std::int64_t outer = 1;
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
      if (!checkedProduct(outer, shape[i], outer)) return platform::fail(ANEMemoryError::allocationFailed);
    }
    const std::int64_t row = shape.size() == 1 ? shape[0] : strides[shape.size() - 2];
    if (!checkedProduct(outer, row, elements)) return platform::fail(ANEMemoryError::allocationFailed);
  }
  std::int64_t bytes = 0;
  // Leaves room for the rounding below, which adds up to 63 before dividing.
  if (!checkedProduct(elements, elementSize(dataType), bytes) || bytes > std::numeric_limits<std::int64_t>::max() - 64) {
    return platform::fail(ANEMemoryError::allocationFailed);
  }
  bytes = (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
  // A zero dimension or an empty shape still gets one 64-byte block, so the array has a real
  // address.
  if (bytes == 0) bytes = aneAlignment;
  void* memory = nullptr;
  if (posix_memalign(&memory, static_cast<std::size_t>(aneAlignment), static_cast<std::size_t>(bytes)) != 0) {
    return platform::fail(ANEMemoryError::allocationFailed);
  }
  if (zeroClear) std::memset(memory, 0, static_cast<std::size_t>(bytes));
  auto array = platform::ml::MLMultiArray::wrap(memory, shape, dataType, strides, [](void* p) { std::free(p); });
  if (!array) {
    std::free(memory);
    return platform::fail(ANEMemoryError::allocationFailed);
  }
  return *array;
}

// offset counts elements, and bounds are checked against padded spans. A padded source of shape
// {4, 20} spans 4 * 32 = 128 slots; a {2, 20} view needs 64, so offset 64 fits and 65 is refused.
// The empty deleter leaves the memory to the source.
platform::Result<MLMultiArrayPtr, ANEMemoryUtils::ANEMemoryError> ANEMemoryUtils::createView(
    const MLMultiArrayPtr& source, std::int64_t offset, const std::vector<std::int64_t>& shape,
    const std::optional<std::vector<std::int64_t>>& strides) {
  const auto viewStrides = strides.value_or(calculateOptimalStrides(shape));
  const std::int64_t needed = span(shape, viewStrides);
  const std::int64_t available = span(source->shape(), source->strides());
  if (offset < 0 || available < offset + needed) return platform::fail(ANEMemoryError::invalidShape);
  auto* base = static_cast<char*>(source->dataPointer()) +
               offset * static_cast<std::int64_t>(platform::ml::elementSize(source->dataType()));
  auto view = platform::ml::MLMultiArray::wrap(base, shape, source->dataType(), viewStrides, {});
  if (!view) return platform::fail(ANEMemoryError::invalidShape);
  return *view;
}

platform::Result<void, ANEMemoryUtils::ANEMemoryError> ANEMemoryUtils::copyMultiArray(const MLMultiArrayPtr& from,
                                                                                      const MLMultiArrayPtr& to) {
  if (from->shape() != to->shape()) return platform::fail(ANEMemoryError::invalidShape);
  if (from->dataType() != to->dataType()) return platform::fail(ANEMemoryError::unsupportedDataType);
  if (from->shape().empty()) return {};
  if (!to->copyElements(*from)) return platform::fail(ANEMemoryError::invalidShape);
  return {};
}

platform::Result<MLMultiArrayPtr, ANEMemoryUtils::ANEMemoryError> ANEMemoryUtils::convertToFloat16(
    const MLMultiArrayPtr& source) {
  if (source->dataType() != MLMultiArrayDataType::float32) return platform::fail(ANEMemoryError::unsupportedDataType);
  // Cleared first so the padding between rows holds zeros, since the loop writes only logical
  // elements.
  auto half = createAlignedArray(source->shape(), MLMultiArrayDataType::float16, true);
  if (!half) return half;
  // Each logical element goes to its own padded slot.
  auto* out = static_cast<std::uint16_t*>((*half)->dataPointer());
  const auto* in = static_cast<const float*>(source->dataPointer());
  // Both sides go through offsetOf because their strides may differ: in shape {2, 20}, element 20
  // sits at 20 in a packed source and at 32 in the result.
  for (std::int64_t i = 0; i < source->count(); ++i) out[(*half)->offsetOf(i)] = platform::floatToHalf(in[source->offsetOf(i)]);
  return half;
}

platform::Result<MLMultiArrayPtr, ANEMemoryOptimizer::Error> ANEMemoryOptimizer::createAlignedArray(
    const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  auto array = ANEMemoryUtils::createAlignedArray(shape, dataType, true);
  if (!array) return platform::fail(Error::memoryAllocationFailed);
  return *array;
}

// The lock covers lookup, allocation and insertion, so two threads asking for the same new key,
// shape and type get one array. It does not guard the contents, which callers sharing a key must
// coordinate. Another shape or type replaces the entry; a failed allocation leaves the old one.
platform::Result<MLMultiArrayPtr, ANEMemoryOptimizer::Error> ANEMemoryOptimizer::getPooledBuffer(
    const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock_);
  auto it = bufferPool_.find(key);
  if (it != bufferPool_.end() && it->second->shape() == shape && it->second->dataType() == dataType) return it->second;
  auto array = createAlignedArray(shape, dataType);
  if (!array) return array;
  bufferPool_[key] = *array;
  return *array;
}

// Replaces the entry even when the present one fits, so the next matching getPooledBuffer returns
// this newly zeroed array.
platform::Result<void, ANEMemoryOptimizer::Error> ANEMemoryOptimizer::preallocateBuffer(
    const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock_);
  auto array = createAlignedArray(shape, dataType);
  if (!array) return platform::fail(array.error());
  bufferPool_[key] = *array;
  return {};
}

void ANEMemoryOptimizer::clearBufferPool() {
  std::lock_guard lock(bufferLock_);
  bufferPool_.clear();
}

void ANEMemoryOptimizer::prefetchToNeuralEngine(const MLMultiArrayPtr& array) {
  if (array->count() == 0) return;
  // volatile keeps the reads from being optimised away; they touch the first and last elements
  // only.
  volatile double sink = array->value(0) + array->value(array->count() - 1);
  (void)sink;
}

void ANEMemoryOptimizer::optimizedCopy(const std::vector<float>& source, const MLMultiArrayPtr& destination,
                                       std::int64_t offset, bool zeroRemainder) {
  if (destination->dataType() != MLMultiArrayDataType::float32) return;
  if (offset < 0 || offset > destination->count()) return;
  // With 10 elements, offset 6 and 8 source values, n is 4 and the other values are ignored; with
  // 2 values n is 2, and elements 8 and 9 are the remainder. An offset equal to the count writes
  // nothing.
  const std::int64_t n = std::min<std::int64_t>(destination->count() - offset, static_cast<std::int64_t>(source.size()));
  auto* data = static_cast<float*>(destination->dataPointer());
  if (destination->isContiguous()) {
    std::memcpy(data + offset, source.data(), static_cast<std::size_t>(n) * sizeof(float));
    if (zeroRemainder) std::fill(data + offset + n, data + destination->count(), 0.0f);
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) data[destination->offsetOf(offset + i)] = source[static_cast<std::size_t>(i)];
  if (!zeroRemainder) return;
  for (std::int64_t i = offset + n; i < destination->count(); ++i) data[destination->offsetOf(i)] = 0.0f;
}

platform::Result<MLMultiArrayPtr, ANEMemoryOptimizer::Error> ANEMemoryOptimizer::createArrayView(
    const MLMultiArrayPtr& source, const std::vector<std::int64_t>& shape, std::int64_t offset) {
  const std::int64_t total = product(source->shape());
  const std::int64_t needed = product(shape);
  if (offset < 0 || offset + needed > total) return platform::fail(Error::invalidArrayBounds);
  auto* base = static_cast<char*>(source->dataPointer()) +
               offset * static_cast<std::int64_t>(platform::ml::elementSize(source->dataType()));
  auto view = platform::ml::MLMultiArray::wrap(base, shape, source->dataType(),
                                               ANEMemoryUtils::calculateOptimalStrides(shape), {});
  if (!view) return platform::fail(Error::invalidArrayBounds);
  return *view;
}

namespace {

std::vector<std::string> keys(const std::map<std::string, MLFeatureValue>& features) {
  std::vector<std::string> names;
  for (const auto& entry : features) names.push_back(entry.first);
  return names;
}

std::optional<MLFeatureValue> lookup(const std::map<std::string, MLFeatureValue>& features, const std::string& name) {
  auto it = features.find(name);
  if (it == features.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::vector<std::string> ZeroCopyFeatureProvider::featureNames() const { return keys(features_); }
std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
  return lookup(features_, name);
}

// Null when the output is missing, so callers must check the result.
std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chained(const platform::ml::MLFeatureProvider& from,
                                                                          const std::string& outputName,
                                                                          const std::string& inputName) {
  auto value = from.featureValue(outputName);
  if (!value) return nullptr;
  return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, MLFeatureValue>{{inputName, *value}});
}

std::vector<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const { return keys(features_); }
std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
  return lookup(features_, name);
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chained(
    const platform::ml::MLFeatureProvider& from, const std::string& outputName, const std::string& inputName,
    std::map<std::string, MLFeatureValue> features) {
  auto value = from.featureValue(outputName);
  if (!value) return nullptr;
  // Overrides an entry already held under inputName, so the chained output wins.
  features.insert_or_assign(inputName, *value);
  return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(features));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProviders(
    const std::vector<MLMultiArrayPtr>& waveforms, const std::vector<MLMultiArrayPtr>& masks) {
  std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
  // Pairs by index and stops at the shorter list: 3 waveforms with 2 masks give 2 providers and no
  // error.
  for (std::size_t i = 0; i < std::min(waveforms.size(), masks.size()); ++i) {
    providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
        {"waveform", MLFeatureValue(waveforms[i])}, {"mask", MLFeatureValue(masks[i])}}));
  }
  return providers;
}

}  // namespace vantrel
