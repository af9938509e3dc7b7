/*
 * Recycles multi-arrays by shape and element type, and supplies the default model configuration,
 * the models folder and a fill that respects strides. getArray takes an array out of its bucket or
 * allocates one, and the cache then keeps no record of it until the caller hands it to
 * returnArray. Arrays are zeroed on their way in, so a pooled one can go out as it is. One mutex
 * guards the map in every operation on it.
 */
#include "vantrel/shared/models/ml_array_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/core/standard_paths.h"

namespace vantrel {

MLArrayCache& MLArrayCache::shared() {
  // Never deleted, so code that returns an array during program exit still finds a live cache.
  static MLArrayCache* instance = new MLArrayCache();
  return *instance;
}

platform::Result<MLMultiArrayPtr, ANEMemoryUtils::ANEMemoryError> MLArrayCache::getArray(
    const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(CacheKey{shape, dataType});
  // A bucket stays in the map after its last array is taken, so finding the key is not enough.
  if (it != cache_.end() && !it->second.empty()) {
    auto array = it->second.back();
    it->second.pop_back();
    return array;
  }
  return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::clear() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

// The caller must be done with the array and hand it back once: the pool stores the pointer, and a
// second return would offer the same array to two takers.
void MLArrayCache::returnArray(const MLMultiArrayPtr& array) {
  std::lock_guard lock(mutex_);
  const CacheKey key{array->shape(), array->dataType()};
  const auto keys = static_cast<int>(cache_.size());
  // Integer division splits the capacity among the keys present before this call: 3 keys allow 33
  // arrays each, and more than 100 keys allow none.
  const std::size_t limit = static_cast<std::size_t>(keys <= 1 ? maxCacheSize : maxCacheSize / keys);
  auto& bucket = cache_[key];
  if (bucket.size() >= limit) {
    // The lookup above creates a bucket for a new key. Removing it when nothing is stored keeps it
    // from counting as a key in later limits.
    if (bucket.empty()) cache_.erase(key);
    return;
  }
  if (array->isContiguous()) {
    std::memset(array->dataPointer(), 0,
                static_cast<std::size_t>(array->count()) * platform::ml::elementSize(array->dataType()));
  } else {
    // A strided array has gaps between its elements, so one block of count times element size
    // would not cover them all.
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, 0.0);
  }
  bucket.push_back(array);
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& entries) {
  const auto n = static_cast<int>(entries.size());
  if (n == 0) return;
  // Shares the capacity, with 5 per key at most: 10 entries get 5 each, 30 get 3 each, and more
  // than 100 get none.
  const int perKey = n == 1 ? 5 : n <= maxCacheSize ? std::min(maxCacheSize / n, 5) : 0;
  std::lock_guard lock(mutex_);
  for (const auto& [shape, dataType] : entries) {
    std::vector<MLMultiArrayPtr> arrays;
    bool failed = false;
    for (int i = 0; i < perKey && !failed; ++i) {
      auto array = ANEMemoryUtils::createAlignedArray(shape, dataType, true);
      if (!array) {
        failed = true;
        break;
      }
      arrays.push_back(*array);
    }
    // An entry is all or nothing: a failed allocation drops the arrays made for it, leaves any
    // existing bucket as it was and moves on.
    if (failed) continue;
    // Replaces the bucket instead of adding to it, so an entry listed twice ends with one batch.
    cache_[CacheKey{shape, dataType}] = std::move(arrays);
  }
}

std::size_t MLArrayCache::bucketSize(const CacheKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(key);
  return it == cache_.end() ? 0 : it->second.size();
}

namespace MLModelConfigurationUtils {

platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  return configuration;
}

std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo) {
  auto folder = platform::StandardPaths::applicationSupport() / "Vantrel" / "Models";
  if (repo) folder /= repo->folderName();
  return folder;
}

}  // namespace MLModelConfigurationUtils

void fill(platform::ml::MLMultiArray& array, double value) {
  const auto count = array.count();
  if (array.dataType() == MLMultiArrayDataType::float32) {
    auto* data = static_cast<float*>(array.dataPointer());
    const auto v = static_cast<float>(value);
    if (array.isContiguous()) {
      std::fill(data, data + count, v);
      return;
    }
    for (std::int64_t i = 0; i < count; ++i) data[array.offsetOf(i)] = v;
    return;
  }
  if (array.dataType() == MLMultiArrayDataType::int32) {
    auto* data = static_cast<std::int32_t*>(array.dataPointer());
    // The cast drops the fraction, so 2.7 fills with 2; the truncated value has to fit in 32 bits.
    const auto v = static_cast<std::int32_t>(value);
    if (array.isContiguous()) {
      std::fill(data, data + count, v);
      return;
    }
    for (std::int64_t i = 0; i < count; ++i) data[array.offsetOf(i)] = v;
  }
}

}  // namespace vantrel
