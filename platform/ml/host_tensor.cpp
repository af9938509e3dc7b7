#include "platform/ml/host_tensor.h"

#include <cstring>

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
  return 1;
}

std::int64_t HostTensor::elements() const {
  std::int64_t count = 1;
  for (auto d : shape) count *= d;
  return count;
}

HostTensor HostTensor::float32(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  HostTensor tensor;
  tensor.shape = std::move(shape);
  tensor.bytes.resize(values.size() * sizeof(float));
  if (!values.empty()) std::memcpy(tensor.bytes.data(), values.data(), tensor.bytes.size());
  return tensor;
}

HostTensor HostTensor::view(HostTensorType type, std::string_view storage, std::int64_t offset,
                            std::vector<std::int64_t> shape, const std::vector<std::int64_t>& stride) {
  HostTensor tensor;
  tensor.type = type;
  tensor.shape = std::move(shape);
  const std::size_t element = elementSize(type);
  const std::int64_t count = tensor.elements();
  if (count <= 0) return tensor;
  tensor.bytes.resize(std::size_t(count) * element);
  const auto& dims = tensor.shape;
  std::vector<std::int64_t> index(dims.size(), 0);
  std::int64_t at = offset;
  for (std::int64_t n = 0; n < count; ++n) {
    std::memcpy(tensor.bytes.data() + std::size_t(n) * element, storage.data() + std::size_t(at) * element, element);
    // The next index, the last dimension fastest.
    for (std::size_t d = dims.size(); d-- > 0;) {
      if (++index[d] < dims[d]) {
        at += stride[d];
        break;
      }
      at -= (dims[d] - 1) * stride[d];
      index[d] = 0;
    }
  }
  return tensor;
}

}  // namespace platform::ml
