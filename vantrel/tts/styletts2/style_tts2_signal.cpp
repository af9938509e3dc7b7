/*
 * Holds the numeric steps around the models: the sigma schedule, repeatable Gaussian noise, token
 * durations and their alignment, style mixing, small matrix operations, and copies between vectors
 * and multi-arrays. Matrices are flat row-major vectors whose dimensions are passed alongside, so
 * the caller must keep both in step. On a size mismatch the matrix and style helpers return zeros
 * where asserts are disabled, while durations and make return an error. The noise source alone
 * keeps state between calls.
 */
#include "vantrel/tts/styletts2/style_tts2_signal.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Core>
#include <algorithm>
#include <cstring>

#include "platform/core/half.h"

namespace vantrel {

// Spaces the values evenly after taking the 1/rho power, then raises them back, from sigmaMax down
// to sigmaMin with a final 0 added. With 3 steps, a range of 1 to 9 and rho 2, the roots 3, 2, 1
// give 9, 4, 1, 0.
std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int steps, double sigmaMin, double sigmaMax, double rho) {
  assert(steps >= 2);
  // Still needed where assert is compiled out: a single step would divide by steps - 1 = 0.
  if (steps < 2) return {};
  std::vector<double> sigmas(static_cast<std::size_t>(steps) + 1, 0.0);
  const double top = std::pow(sigmaMax, 1.0 / rho);
  const double bottom = std::pow(sigmaMin, 1.0 / rho);
  for (int i = 0; i < steps; ++i) {
    sigmas[static_cast<std::size_t>(i)] = std::pow(top + static_cast<double>(i) / (steps - 1) * (bottom - top), rho);
  }
  return sigmas;
}

// A SplitMix64 step: the state advances by a fixed constant, with intended unsigned wraparound,
// and is then mixed. Keeping the top 53 bits and scaling by 2^-53 gives a double from 0 up to but
// not including 1. The same starting state repeats the same sequence.
double StyleTTS2NoiseSource::nextUniform() {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z = z ^ (z >> 31);
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// Box-Muller using only the cosine value, so each sample uses up two uniforms. Drawing them in
// separate statements fixes their order and keeps a sequence repeatable.
float StyleTTS2NoiseSource::nextGaussian() {
  double u1 = nextUniform();
  double u2 = nextUniform();
  // log(0) is minus infinity; the smallest normal double keeps the sample finite, at most about
  // 37.6 in size.
  if (u1 == 0) u1 = std::numeric_limits<double>::min();
  if (u2 == 0) u2 = std::numeric_limits<double>::min();
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2));
}

std::vector<float> StyleTTS2NoiseSource::gaussians(int64_t count) {
  std::vector<float> values(static_cast<std::size_t>(std::max<int64_t>(count, 0)));
  for (auto& value : values) value = nextGaussian();
  return values;
}

namespace StyleTTS2GlueOps {

// A token's length in frames is the sum of the sigmoids over its C logits, rounded and raised to
// at least 1. Five logits of 0 sum to 2.5 and give 3, as std::round takes halves away from zero.
// Only index 0 of the first dimension is read.
platform::Result<std::vector<int>, StyleTTS2Error> durations(const platform::ml::MLMultiArray& logits) {
  const auto& shape = logits.shape();
  if (shape.size() != 3) {
    std::string actual = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) actual += (i ? ", " : "") + std::to_string(shape[i]);
    return platform::fail(StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", actual + "]"));
  }
  const int64_t t = shape[1], c = shape[2];
  std::vector<int> result(static_cast<std::size_t>(t));
  for (int64_t i = 0; i < t; ++i) {
    float sum = 0;
    for (int64_t k = 0; k < c; ++k) {
      const float x = static_cast<float>(logits.value(std::vector<int64_t>{0, i, k}));
      sum += 1.0f / (1.0f + std::exp(-x));
    }
    result[static_cast<std::size_t>(i)] = std::max(1, static_cast<int>(std::round(sum)));
  }
  return result;
}

// Builds a token-by-frame matrix in which each frame belongs to exactly one token. Durations 2 and
// 1 give 3 frames and the rows 1 1 0 and 0 0 1. A negative duration counts as 0 in both the total
// and the running start, which keeps the writes inside the matrix.
std::pair<std::vector<float>, int64_t> alignmentMatrix(const std::vector<int>& durations) {
  int64_t frames = 0;
  for (int d : durations) frames += std::max(d, 0);
  std::vector<float> matrix(durations.size() * static_cast<std::size_t>(frames), 0.0f);
  int64_t start = 0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    for (int64_t j = 0; j < std::max(durations[i], 0); ++j) matrix[i * static_cast<std::size_t>(frames) + start + j] = 1.0f;
    start += std::max(durations[i], 0);
  }
  return {std::move(matrix), frames};
}

// Alpha blends the first 128 values and beta the last 128, each being the weight of a: with alpha
// 0.3, values 1 in a and 0 in b give 0.3.
std::pair<std::vector<float>, std::vector<float>> mixStyles(const std::vector<float>& a, const std::vector<float>& b,
                                                            float alpha, float beta) {
  assert(a.size() == 256 && b.size() == 256);
  std::vector<float> first(128), second(128);
  if (a.size() != 256 || b.size() != 256) return {first, second};
  for (std::size_t i = 0; i < 128; ++i) {
    first[i] = alpha * a[i] + (1 - alpha) * b[i];
    second[i] = beta * a[128 + i] + (1 - beta) * b[128 + i];
  }
  return {first, second};
}

std::vector<float> matmul(const std::vector<float>& a, int64_t rows, int64_t inner, const std::vector<float>& b,
                          int64_t cols) {
  assert(static_cast<int64_t>(a.size()) == rows * inner && static_cast<int64_t>(b.size()) == inner * cols);
  std::vector<float> out(static_cast<std::size_t>(rows * cols), 0.0f);
  if (static_cast<int64_t>(a.size()) != rows * inner || static_cast<int64_t>(b.size()) != inner * cols) return out;
  // With an inner size of 0, every element is an empty sum, so the zeros already in out are the
  // right product.
  if (rows == 0 || cols == 0 || inner == 0) return out;
  using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  Eigen::Map<const Matrix> left(a.data(), rows, inner);
  Eigen::Map<const Matrix> right(b.data(), inner, cols);
  Eigen::Map<Matrix> product(out.data(), rows, cols);
  // out is fresh storage that neither operand shares, so noalias can skip Eigen's temporary. The
  // maps name RowMajor because Eigen's default is column-major.
  product.noalias() = left * right;
  return out;
}

// The 2 by 3 input 1 2 3 4 5 6 becomes 1 4 2 5 3 6.
std::vector<float> transpose(const std::vector<float>& a, int64_t rows, int64_t cols) {
  std::vector<float> out(a.size());
  if (static_cast<int64_t>(a.size()) != rows * cols) return out;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) out[static_cast<std::size_t>(c * rows + r)] = a[static_cast<std::size_t>(r * cols + c)];
  }
  return out;
}

// Within each row the first value is repeated and the last dropped: 1 2 3 becomes 1 1 2. Every row
// needs at least one column, since its first element is read unconditionally.
std::vector<float> shiftRightByOne(const std::vector<float>& a, int64_t rows, int64_t cols) {
  std::vector<float> out(a.size());
  if (static_cast<int64_t>(a.size()) != rows * cols || (rows > 0 && cols < 1)) return out;
  for (int64_t r = 0; r < rows; ++r) {
    const auto base = static_cast<std::size_t>(r * cols);
    out[base] = a[base];
    for (int64_t j = 1; j < cols; ++j) out[base + j] = a[base + j - 1];
  }
  return out;
}

}  // namespace StyleTTS2GlueOps

namespace StyleTTS2MultiArray {

namespace {

// The bytes are copied without conversion, so type must describe Value exactly; the two wrappers
// below keep that pairing.
template <typename Value>
platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError> make(
    const std::vector<Value>& values, const std::vector<int64_t>& shape, platform::ml::MLMultiArrayDataType type) {
  int64_t count = 1;
  for (auto dimension : shape) count *= dimension;
  assert(count == static_cast<int64_t>(values.size()));
  if (count != static_cast<int64_t>(values.size())) {
    return platform::fail(platform::ml::MLModelError{
        platform::ml::MLModelErrorCode::generic,
        std::to_string(values.size()) + " values do not fill a multi-array of " + std::to_string(count) + " elements"});
  }
  auto array = platform::ml::MLMultiArray::make(shape, type);
  if (!array) return platform::fail(array.error());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy((*array)->dataPointer(), values.data(), values.size() * sizeof(Value));
  return std::move(*array);
}

}  // namespace

platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError> makeFloat32(
    const std::vector<float>& values, const std::vector<int64_t>& shape) {
  return make(values, shape, platform::ml::MLMultiArrayDataType::float32);
}

platform::Result<platform::ml::MLMultiArrayPtr, platform::ml::MLModelError> makeInt32(
    const std::vector<int32_t>& values, const std::vector<int64_t>& shape) {
  return make(values, shape, platform::ml::MLMultiArrayDataType::int32);
}

std::vector<float> toFloatArray(const platform::ml::MLMultiArray& array) {
  using Type = platform::ml::MLMultiArrayDataType;
  const auto count = static_cast<std::size_t>(std::max<int64_t>(array.count(), 0));
  // Never read past the memory the array addresses, whatever its strides claim.
  const auto span = static_cast<std::size_t>(std::max<int64_t>(array.storageSpan(), 0));
  // The result still has count elements: with a count of 6 and a span of 4, the last two stay 0.
  const std::size_t readable = std::min(count, span);
  std::vector<float> out(count, 0.0f);
  const void* data = array.dataPointer();
  switch (array.dataType()) {
    case Type::float32: std::memcpy(out.data(), data, readable * sizeof(float)); break;
    case Type::float16: {
      const auto* halves = static_cast<const uint16_t*>(data);
      for (std::size_t i = 0; i < readable; ++i) out[i] = platform::halfToFloat(halves[i]);
      break;
    }
    case Type::float64: {
      const auto* doubles = static_cast<const double*>(data);
      std::transform(doubles, doubles + readable, out.begin(), [](double v) { return static_cast<float>(v); });
      break;
    }
    case Type::int32: {
      const auto* ints = static_cast<const int32_t*>(data);
      std::transform(ints, ints + readable, out.begin(), [](int32_t v) { return static_cast<float>(v); });
      break;
    }
    default:
      for (std::size_t i = 0; i < readable; ++i) out[i] = static_cast<float>(array.valueAtOffset(static_cast<int64_t>(i)));
      break;
  }
  return out;
}

std::vector<int64_t> shape(const platform::ml::MLMultiArray& array) { return array.shape(); }

}  // namespace StyleTTS2MultiArray

// Sorting makes positions independent of how the container iterates. The order is by character,
// not by number, so a name ending in 10 comes before the same name ending in 9.
std::vector<std::string> sortedOutputNames(const platform::ml::MLModel& model) {
  std::vector<std::string> names;
  for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vantrel
