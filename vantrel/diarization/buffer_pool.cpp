/*
 * Hands out zero-filled, 64-byte-aligned float32 arrays, either fresh or remembered under a key. A
 * pooled request reuses the entry only on an exact match and otherwise allocates through the same
 * path as an unpooled one.
 */
#include "vantrel/diarization/buffer_pool.h"

#include <cstdlib>
#include <cstring>

namespace vantrel {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

platform::Result<MLMultiArrayPtr, DiarizerError> BufferPool::alignedArray(const std::vector<int64_t>& shape) {
  int64_t count = 1;
  for (auto dimension : shape) count *= dimension;
  // Rounded up to whole 64-byte lines, as aligned_alloc requires.
  const size_t bytes = ((static_cast<size_t>(std::max<int64_t>(count, 1)) * sizeof(float) + 63) / 64) * 64;
  // A shape of 17 floats needs 68 bytes and gets 128; a zero dimension still gets 64, so the
  // request is never for zero bytes.
  void* memory = std::aligned_alloc(64, bytes);
  if (!memory) return platform::fail(DiarizerError::of(DiarizerError::Case::memoryAllocationFailed));
  std::memset(memory, 0, bytes);
  auto array = MLMultiArray::wrap(memory, shape, MLMultiArrayDataType::float32,
                                  platform::ml::contiguousStrides(shape), [](void* p) { std::free(p); });
  if (!array) {
    std::free(memory);
    return platform::fail(DiarizerError::of(DiarizerError::Case::memoryAllocationFailed));
  }
  return *array;
}

platform::Result<MLMultiArrayPtr, DiarizerError> BufferPool::pooledBuffer(const std::string& key,
                                                                          const std::vector<int64_t>& shape) const {
  // Held across lookup, allocation and insert, so concurrent first requests for one key and shape
  // get the same array. It does not guard the array's contents.
  std::lock_guard guard(state_->lock);
  auto found = state_->buffers.find(key);
  if (found != state_->buffers.end() && found->second->shape() == shape &&
      found->second->dataType() == MLMultiArrayDataType::float32) {
    return found->second;
  }
  auto created = alignedArray(shape);
  // Returning before the map is touched leaves any earlier entry under this key in place.
  if (!created) return created;
  state_->buffers[key] = *created;
  return created;
}

}  // namespace vantrel
