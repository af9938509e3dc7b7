/*
 * Checks the conversions between raw bytes and host tensors, and the errors given when they cannot
 * be made. HostTensor::view gathers strided elements out of borrowed storage, toFloat32 turns each
 * element type into floats, and ScriptModuleWriter reports bad source, buffers and archives.
 * `bytesOf` and `valuesOf` translate between typed vectors and the byte form in which tensors hold
 * their elements. Refusals come back as failed results whose message is matched in part.
 */
#include "platform/ml/script_module_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ml/host_tensor.h"

namespace platform::ml {
namespace {

template <typename T>
std::vector<std::byte> bytesOf(const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

template <typename T>
std::vector<T> valuesOf(const HostTensor& tensor) {
  // The byte count has to be a multiple of sizeof(T): the division sizes the vector, while the
  // copy below takes all the bytes. Copying also avoids reading bytes through a pointer to another
  // type.
  std::vector<T> values(tensor.bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), tensor.bytes.data(), tensor.bytes.size());
  return values;
}

TEST(HostTensorTest, ViewCopiesTheStridedElementsInRowMajorOrder) {
  // Storage 0..11; each view reads its own elements.
  std::vector<float> storage(12);
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = float(i);
  const auto raw = bytesOf(storage);
  // Borrows the bytes of `raw`, which must live as long as views are made from it.
  const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  struct Case {
    const char* what;
    std::int64_t offset;
    std::vector<std::int64_t> shape, stride;
    std::vector<float> expected;
  };
  // Offsets and strides count elements, not bytes. Element {i, j} of "offset and step" is storage
  // 5 + 4i + 2j, giving 5, 7, 9 and 11. A stride of 0 repeats a row, no dimensions at all mean one
  // element, and a size of 0 means none, whatever the offset.
  const std::vector<Case> cases{
      {"contiguous", 0, {2, 3}, {3, 1}, {0, 1, 2, 3, 4, 5}},
      {"transposed", 0, {3, 2}, {1, 3}, {0, 3, 1, 4, 2, 5}},
      {"offset and step", 5, {2, 2}, {4, 2}, {5, 7, 9, 11}},
      {"broadcast row", 2, {2, 3}, {0, 1}, {2, 3, 4, 2, 3, 4}},
      {"scalar", 7, {}, {}, {7}},
      {"empty", 3, {0, 4}, {4, 1}, {}},
  };
  for (const auto& c : cases) {
    const auto view = HostTensor::view(HostTensorType::float32, bytes, c.offset, c.shape, c.stride);
    ASSERT_TRUE(view) << c.what << ": " << view.error().message;
    EXPECT_EQ(view->shape, c.shape) << c.what;
    EXPECT_EQ(valuesOf<float>(*view), c.expected) << c.what;
  }
}

// A view is refused before anything is allocated for it when its numbers do not fit its
// storage of four floats, however they wrap in 64 bits.
TEST(HostTensorTest, ViewRefusesWhatDoesNotFitItsStorage) {
  const std::string bytes(16, '\0');
  // Chosen so that unchecked 64-bit arithmetic would come out small: 2^62 elements of four bytes
  // make 2^64, which wraps to 0.
  constexpr std::int64_t big = std::int64_t(1) << 62;
  struct Case {
    const char* what;
    std::int64_t offset;
    std::vector<std::int64_t> shape, stride;
    const char* why;
  };
  // With stride 2^61 the ninth element lies at 8 * 2^61 = 2^64, which wraps back to the start. The
  // negative stride would touch elements 3 and 2, both inside the storage, and is refused all the
  // same. Four elements from offset 1 end at index 4, one past the last.
  const std::vector<Case> cases{
      {"2^62 elements of stride 0", 0, {big}, {0}, "overflow"},
      {"a span that wraps", 0, {9}, {std::int64_t(1) << 61}, "overflow"},
      {"elements that wrap in their product", 0, {big, 8}, {0, 0}, "overflow"},
      {"one element past the end", 1, {4}, {1}, "past its storage"},
      {"an offset past the end", 4, {}, {}, "past its storage"},
      {"a negative stride", 3, {2}, {-1}, "negative"},
      {"a negative offset", -1, {1}, {1}, "negative"},
      {"a stride short", 0, {2, 2}, {1}, "2 sizes and 1 strides"},
  };
  for (const auto& c : cases) {
    const auto view = HostTensor::view(HostTensorType::float32, bytes, c.offset, c.shape, c.stride);
    ASSERT_FALSE(view) << c.what;
    EXPECT_NE(view.error().message.find(c.why), std::string::npos) << c.what << ": " << view.error().message;
  }
}

TEST(HostTensorTest, ViewKeepsElementsWiderThanFloats) {
  // Offset 1 has to skip eight bytes here, not four, for the view to begin at -20.
  const std::vector<std::int64_t> storage{10, -20, 30, -40};
  const auto raw = bytesOf(storage);
  const auto view = HostTensor::view(HostTensorType::int64,
                                     std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), 1, {3}, {1});
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(valuesOf<std::int64_t>(*view), (std::vector<std::int64_t>{-20, 30, -40}));
}

TEST(ScriptModuleWriterTest, ConvertsEachElementTypeToFloat32) {
  struct Case {
    HostTensorType type;
    std::vector<std::byte> bytes;
    std::vector<float> expected;
  };
  // A bfloat16 is the upper half of a float32, so 0x3fc0 stands for 0x3fc00000, which is 1.5. The
  // float16 row needs a different decoding: there 0x3c00 is 1. The double 0.1 must round to the
  // nearest float, and 2^20 is exact in one.
  const std::vector<Case> cases{
      {HostTensorType::bfloat16, bytesOf(std::vector<std::uint16_t>{0x3fc0, 0xc040}), {1.5f, -3.0f}},
      {HostTensorType::float16, bytesOf(std::vector<std::uint16_t>{0x3c00, 0xc000}), {1.0f, -2.0f}},
      {HostTensorType::float64, bytesOf(std::vector<double>{0.1, -4.0}), {0.1f, -4.0f}},
      {HostTensorType::int64, bytesOf(std::vector<std::int64_t>{-3, 1 << 20}), {-3.0f, 1048576.0f}},
      {HostTensorType::int32, bytesOf(std::vector<std::int32_t>{7, -8}), {7.0f, -8.0f}},
      {HostTensorType::uint8, bytesOf(std::vector<std::uint8_t>{0, 255}), {0.0f, 255.0f}},
      {HostTensorType::boolean, bytesOf(std::vector<std::uint8_t>{1, 0}), {1.0f, 0.0f}},
      {HostTensorType::float32, bytesOf(std::vector<float>{2.5f, -0.5f}), {2.5f, -0.5f}},
  };
  for (const auto& c : cases) {
    // Each row holds exactly two elements, which the fixed shape {2} relies on.
    auto converted = toFloat32(HostTensor{c.type, {2}, c.bytes});
    ASSERT_TRUE(converted) << converted.error().message;
    EXPECT_EQ(converted->type, HostTensorType::float32);
    EXPECT_EQ(converted->shape, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(valuesOf<float>(*converted), c.expected) << int(c.type);
  }
}

TEST(ScriptModuleWriterTest, RefusalsCarryLibtorchsMessage) {
  ScriptModuleWriter writer("Refusals");
  // The source parses, but the module has no attribute of that name, and the error must carry the
  // name through to the caller.
  auto compiled = writer.define("def forward(self, x: Tensor) -> Tensor:\n    return x + self.missing\n");
  ASSERT_FALSE(compiled);
  EXPECT_NE(compiled.error().message.find("missing"), std::string::npos) << compiled.error().message;

  // Bytes that do not fill the shape are refused rather than read past.
  auto short_ = writer.buffer("w", HostTensor{HostTensorType::float32, {2, 2}, bytesOf(std::vector<float>{1, 2, 3})});
  // Shape {2, 2} needs 16 bytes and three floats give 12.
  EXPECT_FALSE(short_);

  // Text that is no archive is likewise answered with a failed result, not an exception.
  EXPECT_FALSE(writer.submoduleOf("step", "not an archive", "_model"));
}

}  // namespace
}  // namespace platform::ml
