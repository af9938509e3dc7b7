#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::ml {

// The element types a TorchScript module's tensors are built from.
enum class HostTensorType { float32, float64, float16, bfloat16, int64, int32, int16, int8, uint8, boolean };

// Bytes of one element of `type`.
std::size_t elementSize(HostTensorType type);

// A tensor in host memory, for the code that writes TorchScript modules without holding
// libtorch's types: its element type, its shape and its elements, contiguous in row-major order.
struct HostTensor {
  HostTensorType type = HostTensorType::float32;
  std::vector<std::int64_t> shape;
  std::vector<std::byte> bytes;

  std::int64_t elements() const;

  static HostTensor float32(std::vector<std::int64_t> shape, const std::vector<float>& values);
  // The elements of a view of `storage` (elements of `type`): from element `offset`, with `shape`
  // and `stride` counted in elements, copied out in row-major order. The caller has checked that
  // the view stays inside the storage.
  static HostTensor view(HostTensorType type, std::string_view storage, std::int64_t offset,
                         std::vector<std::int64_t> shape, const std::vector<std::int64_t>& stride);
};

}  // namespace platform::ml
