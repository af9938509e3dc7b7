/*
 * Holds the typed, strided array that model inputs and outputs are kept in, with the element
 * types' sizes and names. Arrays come from make, which allocates packed zeroed memory, or wrap,
 * which takes a caller's layout; both run checkedCount before the private constructor multiplies
 * the shape again. Element access goes in two steps: offsetOf turns an index into an offset in
 * elements, and valueAtOffset or setValueAtOffset converts between the stored type and double.
 * Shape, strides and type are not changed by these methods after construction, so count_ stays
 * valid.
 */
#include "platform/ml/ml_multi_array.h"

#include <cstdlib>
#include <cstring>

#include "platform/core/half.h"

namespace platform::ml {

std::size_t elementSize(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float32: return 4;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::int32: return 4;
    case MLMultiArrayDataType::int8: return 1;
  }
  // Reached only by a value outside the enum. The switch has no default label, so compilers can
  // warn when a new type lacks a case.
  return 4;
}

const char* dataTypeName(MLMultiArrayDataType dataType) {
  switch (dataType) {
    case MLMultiArrayDataType::float16: return "float16";
    case MLMultiArrayDataType::float32: return "float32";
    case MLMultiArrayDataType::float64: return "float64";
    case MLMultiArrayDataType::int32: return "int32";
    case MLMultiArrayDataType::int8: return "int8";
  }
  return "float32";
}

// Compares against dataTypeName, so the spellings live in one place. A new type must also join
// this list or its name gives nullopt; the match is exact, case included.
std::optional<MLMultiArrayDataType> dataTypeFromName(const std::string& name) {
  for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32,
                    MLMultiArrayDataType::float64, MLMultiArrayDataType::int32,
                    MLMultiArrayDataType::int8}) {
    if (name == dataTypeName(type)) return type;
  }
  return std::nullopt;
}

// Works from the last axis back: shape {2, 3, 4} gives {12, 4, 1}. A shape without axes gives no
// strides.
std::vector<std::int64_t> contiguousStrides(const std::vector<std::int64_t>& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i > 1; --i) strides[i - 2] = strides[i - 1] * shape[i - 1];
  return strides;
}

namespace {

// Tests by division before multiplying, because signed overflow is undefined. A zero axis skips
// the division and makes the count 0; a shape without axes counts 1, a scalar.
Result<std::int64_t, MLModelError> checkedCount(const std::vector<std::int64_t>& shape) {
  std::int64_t count = 1;
  for (auto dim : shape) {
    if (dim < 0) return fail(MLModelError{MLModelErrorCode::generic, "Negative dimension in shape"});
    if (dim != 0 && count > INT64_MAX / dim) {
      return fail(MLModelError{MLModelErrorCode::generic, "Shape too large"});
    }
    count *= dim;
  }
  return count;
}

}  // namespace

Result<MLMultiArrayPtr, MLModelError> MLMultiArray::make(std::vector<std::int64_t> shape,
                                                        MLMultiArrayDataType dataType) {
  auto count = checkedCount(shape);
  if (!count) return fail(count.error());
  const std::size_t bytes = static_cast<std::size_t>(*count) * elementSize(dataType);
  // At least one byte is requested, since calloc may return null for zero bytes and an empty array
  // would then look like a failed allocation.
  void* data = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (data == nullptr) {
    return fail(MLModelError{MLModelErrorCode::generic, "Failed to allocate multi-array"});
  }
  // Computed before the shape is moved into the constructor call, which leaves it unspecified.
  auto strides = contiguousStrides(shape);
  return MLMultiArrayPtr(new MLMultiArray(data, std::move(shape), dataType, std::move(strides),
                                          [](void* p) { std::free(p); }));
}

// On an error the deallocator is not run, so the memory stays with the caller; on success the
// array runs it once, on destruction. Null data is accepted only when the shape holds no elements.
Result<MLMultiArrayPtr, MLModelError> MLMultiArray::wrap(void* data,
                                                        std::vector<std::int64_t> shape,
                                                        MLMultiArrayDataType dataType,
                                                        std::vector<std::int64_t> strides,
                                                        Deallocator deallocator) {
  if (strides.size() != shape.size()) {
    return fail(MLModelError{MLModelErrorCode::generic, "Strides do not match the shape's rank"});
  }
  auto count = checkedCount(shape);
  if (!count) return fail(count.error());
  if (data == nullptr && *count > 0) {
    return fail(MLModelError{MLModelErrorCode::generic, "Multi-array without memory"});
  }
  return MLMultiArrayPtr(new MLMultiArray(data, std::move(shape), dataType, std::move(strides),
                                          std::move(deallocator)));
}

MLMultiArray::MLMultiArray(void* data, std::vector<std::int64_t> shape,
                           MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                           Deallocator deallocator)
    : data_(data),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType),
      count_(1),
      deallocator_(std::move(deallocator)) {
  // Cannot overflow, because make and wrap have already passed this shape through checkedCount.
  for (auto dim : shape_) count_ *= dim;
}

MLMultiArray::~MLMultiArray() {
  if (deallocator_) deallocator_(data_);
}

// Peels off one axis at a time from the last, by remainder and division. With shape {2, 3} and
// strides {8, 1}, index 4 is row 1, column 1 and gives 1 + 8 = 9. No axis may have length 0, as it
// is a divisor here.
std::int64_t MLMultiArray::offsetOf(std::int64_t linearIndex) const {
  std::int64_t offset = 0;
  for (std::size_t i = shape_.size(); i > 0; --i) {
    const auto dim = shape_[i - 1];
    offset += (linearIndex % dim) * strides_[i - 1];
    linearIndex /= dim;
  }
  return offset;
}

// Missing trailing indices count as 0 and surplus ones are ignored. Indices are not compared with
// the shape, so the caller keeps them in range.
std::int64_t MLMultiArray::offsetOf(const std::vector<std::int64_t>& indices) const {
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < indices.size() && i < strides_.size(); ++i) {
    offset += indices[i] * strides_[i];
  }
  return offset;
}

// The cast makes the offset count elements, not bytes. Half floats are held as raw 16-bit patterns
// and need converting; every stored type fits a double exactly.
double MLMultiArray::valueAtOffset(std::int64_t offset) const {
  switch (dataType_) {
    case MLMultiArrayDataType::float16:
      return halfToFloat(static_cast<const std::uint16_t*>(data_)[offset]);
    case MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(data_)[offset];
    case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(data_)[offset];
    case MLMultiArrayDataType::int8: return static_cast<const std::int8_t*>(data_)[offset];
  }
  return 0;
}

// Integer types drop the fraction towards zero, so 2.7 stores 2 and -2.7 stores -2. The value must
// fit the stored type.
void MLMultiArray::setValueAtOffset(std::int64_t offset, double value) {
  switch (dataType_) {
    case MLMultiArrayDataType::float16:
      static_cast<std::uint16_t*>(data_)[offset] = floatToHalf(static_cast<float>(value));
      return;
    case MLMultiArrayDataType::float32:
      static_cast<float*>(data_)[offset] = static_cast<float>(value);
      return;
    case MLMultiArrayDataType::float64: static_cast<double*>(data_)[offset] = value; return;
    case MLMultiArrayDataType::int32:
      static_cast<std::int32_t*>(data_)[offset] = static_cast<std::int32_t>(value);
      return;
    case MLMultiArrayDataType::int8:
      static_cast<std::int8_t*>(data_)[offset] = static_cast<std::int8_t>(value);
      return;
  }
}

// The strides of a packed array of this shape, checked from the last axis without building
// them: decode loops ask this on every step.
bool MLMultiArray::isContiguous() const {
  if (strides_.size() != shape_.size()) return false;
  std::int64_t expected = 1;
  for (std::size_t i = shape_.size(); i > 0; --i) {
    // Axes of length 1 are held to this too: shape {1, 4} with strides {7, 1} is reported as not
    // contiguous.
    if (strides_[i - 1] != expected) return false;
    expected *= shape_[i - 1];
  }
  return true;
}

std::int64_t MLMultiArray::storageSpan() const {
  // Without this an axis of length 0 would add a negative step below. For shape {2, 3} and strides
  // {8, 1} the last element is at 1 * 8 + 2 * 1 = 10, so the span is 11 although the count is 6.
  if (count_ == 0) return 0;
  std::int64_t last = 0;
  for (std::size_t i = 0; i < shape_.size(); ++i) last += (shape_[i] - 1) * strides_[i];
  return last + 1;
}

Result<void, MLModelError> MLMultiArray::copyElements(const MLMultiArray& source) {
  if (source.shape_ != shape_) {
    return fail(MLModelError{MLModelErrorCode::generic, "Shape mismatch while copying multi-array"});
  }
  // Equal strides put each element at the same offset in both arrays, so one block copy serves,
  // gaps between rows included.
  if (source.dataType_ == dataType_ && source.strides_ == strides_) {
    std::memcpy(data_, source.data_, static_cast<std::size_t>(storageSpan()) * elementSize(dataType_));
    return {};
  }
  for (std::int64_t i = 0; i < count_; ++i) {
    // Same-type float32 with different strides is copied directly, without the trip through double
    // that other pairs take.
    if (source.dataType_ == dataType_ && dataType_ == MLMultiArrayDataType::float32) {
      static_cast<float*>(data_)[offsetOf(i)] = static_cast<const float*>(source.data_)[source.offsetOf(i)];
      continue;
    }
    setValueAtOffset(offsetOf(i), source.valueAtOffset(source.offsetOf(i)));
  }
  return {};
}

}  // namespace platform::ml
