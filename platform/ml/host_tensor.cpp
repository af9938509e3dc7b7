/*
 * Computes element sizes and copies strided views of raw storage into contiguous host tensors.
 * view first asks viewBytes, which does the checking and returns the byte count, and copies only
 * when that succeeds. The copy loops rely on those checks and do no bounds tests of their own, so
 * a change to viewBytes must keep its guarantees.
 */
#include "platform/ml/host_tensor.h"

#include <cstring>
#include <limits>

namespace platform::ml {

std::size_t elementSize(HostTensorType type) {
  switch (type) {
    case HostTensorType::float64:
    case HostTensorType::int64: return 8;
    case HostTensorType::float32:
    case HostTensorType::int32: return 4;
    case HostTensorType::float16:
    case HostTensorType::bfloat16:
    case HostTensorType::int16: return 2;
    case HostTensorType::int8:
    case HostTensorType::uint8:
    case HostTensorType::boolean: return 1;
  }
  // Reached only by a value outside the enumeration.
  return 1;
}

std::int64_t HostTensor::elements() const {
  // Starting from 1 makes an empty shape a scalar with one element; a size of 0 makes the count 0.
  std::int64_t count = 1;
  for (auto d : shape) count *= d;
  return count;
}

HostTensor HostTensor::float32(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  HostTensor tensor;
  tensor.shape = std::move(shape);
  // The byte count comes from the values alone, so the caller must pass as many values as the
  // shape has elements. The type stays at its float32 default.
  tensor.bytes.resize(values.size() * sizeof(float));
  if (!values.empty()) std::memcpy(tensor.bytes.data(), values.data(), tensor.bytes.size());
  return tensor;
}

Result<std::uint64_t, HostTensorViewError> HostTensor::viewBytes(HostTensorType type, std::uint64_t storageBytes,
                                                                 std::int64_t offset,
                                                                 const std::vector<std::int64_t>& shape,
                                                                 const std::vector<std::int64_t>& stride) {
  const auto refused = [](std::string why) { return fail(HostTensorViewError{std::move(why)}); };
  if (shape.size() != stride.size()) {
    return refused("it has " + std::to_string(shape.size()) + " sizes and " + std::to_string(stride.size()) + " strides");
  }
  if (offset < 0) return refused("its offset is negative");
  bool empty = false;
  for (std::size_t d = 0; d < shape.size(); ++d) {
    if (shape[d] < 0 || stride[d] < 0) return refused("a size or a stride is negative");
    empty = empty || shape[d] == 0;
  }
  // An empty view touches no storage, so its offset is not compared with the storage size. Leaving
  // here also keeps shape[d] - 1 below from going negative.
  if (empty) return std::uint64_t(0);
  // The element count and the last element's place, every step checked: a size or a stride of
  // 2^61 would otherwise wrap past the storage's bounds.
  std::uint64_t count = 1;
  // Index of the furthest element read. Offset 4, shape [2, 3] and strides [3, 1] give 4 + 1*3 +
  // 2*1 = 9, so the storage needs at least 10 elements.
  std::uint64_t last = std::uint64_t(offset);
  for (std::size_t d = 0; d < shape.size(); ++d) {
    std::uint64_t reach = 0;
    if (__builtin_mul_overflow(count, std::uint64_t(shape[d]), &count) ||
        __builtin_mul_overflow(std::uint64_t(shape[d] - 1), std::uint64_t(stride[d]), &reach) ||
        __builtin_add_overflow(last, reach, &last)) {
      return refused("its sizes and strides overflow");
    }
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, std::uint64_t(elementSize(type)), &bytes) ||
      bytes > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return refused("its sizes overflow");
  }
  // Comparing in elements avoids another multiplication that could overflow. The division drops a
  // partial element at the end: 42 bytes of float32 hold 10 elements, so index 9 passes and 10 is
  // refused.
  if (last >= storageBytes / elementSize(type)) return refused("it reaches past its storage");
  return bytes;
}

Result<HostTensor, HostTensorViewError> HostTensor::view(HostTensorType type, std::string_view storage,
                                                         std::int64_t offset, std::vector<std::int64_t> shape,
                                                         const std::vector<std::int64_t>& stride) {
  auto bytes = viewBytes(type, storage.size(), offset, shape, stride);
  if (!bytes) return fail(bytes.error());
  HostTensor tensor;
  tensor.type = type;
  tensor.shape = std::move(shape);
  // An empty view still carries its type and shape.
  if (*bytes == 0) return tensor;
  const std::size_t element = elementSize(type);
  tensor.bytes.resize(*bytes);
  const auto& dims = tensor.shape;
  // Row-major strides: one copy.
  bool contiguous = true;
  std::int64_t expected = 1;
  for (std::size_t d = dims.size(); d-- > 0;) {
    // The stride of a dimension of size 1 is ignored, because its index never leaves 0.
    if (dims[d] != 1 && stride[d] != expected) contiguous = false;
    expected *= dims[d];
  }
  if (contiguous) {
    std::memcpy(tensor.bytes.data(), storage.data() + std::size_t(offset) * element, tensor.bytes.size());
    return tensor;
  }
  const std::int64_t count = std::int64_t(*bytes / element);
  std::vector<std::int64_t> index(dims.size(), 0);
  // Position in the storage, in elements, kept in step with index so that it need not be
  // recomputed from all strides.
  std::int64_t at = offset;
  for (std::int64_t n = 0; n < count; ++n) {
    std::memcpy(tensor.bytes.data() + std::size_t(n) * element, storage.data() + std::size_t(at) * element, element);
    // The next index, the last dimension fastest.
    for (std::size_t d = dims.size(); d-- > 0;) {
      if (++index[d] < dims[d]) {
        at += stride[d];
        break;
      }
      // This dimension is finished: go back to its start and carry into the one before. Shape [2,
      // 3] with strides [1, 2] reads 0, 2, 4, then 4 - 2*2 + 1 = 1, 3, 5.
      at -= (dims[d] - 1) * stride[d];
      index[d] = 0;
    }
  }
  return tensor;
}

}  // namespace platform::ml
