#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace platform::ml {

// The element types a TorchScript module's tensors are built from.
enum class HostTensorType { float32, float64, float16, bfloat16, int64, int32, int16, int8, uint8, boolean };

// Bytes of one element of `type`.
std::size_t elementSize(HostTensorType type);

// Why a view of a storage cannot be taken; the text says what of it is wrong.
struct HostTensorViewError {
  std::string message;
};

// A tensor in host memory, for the code that writes TorchScript modules without holding
// libtorch's types: its element type, its shape and its elements, contiguous in row-major order.
struct HostTensor {
  HostTensorType type = HostTensorType::float32;
  std::vector<std::int64_t> shape;
  std::vector<std::byte> bytes;

  std::int64_t elements() const;

  static HostTensor float32(std::vector<std::int64_t> shape, const std::vector<float>& values);
  // The bytes a view of a storage of `storageBytes` bytes (elements of `type`) holds: from
  // element `offset`, with `shape` and `stride` counted in elements. Refused unless the offset,
  // sizes and strides are not negative, there is one stride per size, no product or sum of them
  // overflows, and the view's last element lies inside the storage.
  static Result<std::uint64_t, HostTensorViewError> viewBytes(HostTensorType type, std::uint64_t storageBytes,
                                                              std::int64_t offset, const std::vector<std::int64_t>& shape,
                                                              const std::vector<std::int64_t>& stride);
  // The elements of that view of `storage`, copied out in row-major order; refused as
  // `viewBytes` refuses it.
  static Result<HostTensor, HostTensorViewError> view(HostTensorType type, std::string_view storage, std::int64_t offset,
                                                      std::vector<std::int64_t> shape,
                                                      const std::vector<std::int64_t>& stride);
};

}  // namespace platform::ml
