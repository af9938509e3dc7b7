#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model_error.h"

namespace platform::ml {

enum class MLMultiArrayDataType { float16, float32, float64, int32, int8 };

std::size_t elementSize(MLMultiArrayDataType dataType);
const char* dataTypeName(MLMultiArrayDataType dataType);
std::optional<MLMultiArrayDataType> dataTypeFromName(const std::string& name);

class MLMultiArray;
using MLMultiArrayPtr = std::shared_ptr<MLMultiArray>;

// A typed view over memory with a shape and strides in elements. Arrays are shared by
// reference, as the models' callers expect: two holders of one pointer see one buffer.
class MLMultiArray {
 public:
  using Deallocator = std::function<void(void*)>;

  // Contiguous row-major memory, zero-filled, owned by the array.
  static Result<MLMultiArrayPtr, MLModelError> make(std::vector<std::int64_t> shape,
                                                    MLMultiArrayDataType dataType);
  // Wraps memory the caller lays out; `deallocator` (may be empty) runs when the array goes.
  static Result<MLMultiArrayPtr, MLModelError> wrap(void* data, std::vector<std::int64_t> shape,
                                                    MLMultiArrayDataType dataType,
                                                    std::vector<std::int64_t> strides,
                                                    Deallocator deallocator);

  MLMultiArray(const MLMultiArray&) = delete;
  MLMultiArray& operator=(const MLMultiArray&) = delete;
  ~MLMultiArray();

  const std::vector<std::int64_t>& shape() const { return shape_; }
  const std::vector<std::int64_t>& strides() const { return strides_; }
  MLMultiArrayDataType dataType() const { return dataType_; }
  // Product of the shape: the number of logical elements, padding excluded.
  std::int64_t count() const { return count_; }
  void* dataPointer() const { return data_; }

  // Logical row-major index mapped through the strides to a memory offset in elements.
  std::int64_t offsetOf(std::int64_t linearIndex) const;
  std::int64_t offsetOf(const std::vector<std::int64_t>& indices) const;

  double value(std::int64_t linearIndex) const { return valueAtOffset(offsetOf(linearIndex)); }
  double value(const std::vector<std::int64_t>& indices) const {
    return valueAtOffset(offsetOf(indices));
  }
  void setValue(std::int64_t linearIndex, double value) {
    setValueAtOffset(offsetOf(linearIndex), value);
  }
  void setValue(const std::vector<std::int64_t>& indices, double value) {
    setValueAtOffset(offsetOf(indices), value);
  }

  double valueAtOffset(std::int64_t offset) const;
  void setValueAtOffset(std::int64_t offset, double value);

  bool isContiguous() const;
  // Elements between the first and one past the last addressable one.
  std::int64_t storageSpan() const;

  // Copies every logical element of `source` (same shape) into this array by strides.
  Result<void, MLModelError> copyElements(const MLMultiArray& source);

 private:
  MLMultiArray(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
               std::vector<std::int64_t> strides, Deallocator deallocator);

  void* data_;
  std::vector<std::int64_t> shape_;
  std::vector<std::int64_t> strides_;
  MLMultiArrayDataType dataType_;
  std::int64_t count_;
  Deallocator deallocator_;
};

std::vector<std::int64_t> contiguousStrides(const std::vector<std::int64_t>& shape);

}  // namespace platform::ml
