/*
 * Builds small safetensors files byte by byte and opens them, to check both faithful reading and
 * refusal of malformed headers. The helpers put an 8-byte length before the JSON header and the
 * tensor data after it; the fixture writes the result to a temporary directory. One test reads
 * several element types back from a valid file, the other walks a table of broken files and
 * compares the error's kind, tensor and detail.
 */
#include "vantrel/shared/safetensors_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/core/half.h"
#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

// Writes the length as eight bytes, lowest first: 300 (0x12c) becomes 2c 01 and six zeros.
// Shifting keeps this order on any host.
std::string headerLength(std::uint64_t length) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[std::size_t(i)] = char((length >> (8 * i)) & 0xff);
  return bytes;
}

// A file of the header's JSON (its length in front, as the format has it) and the data after it.
std::string safetensorsFile(const std::string& header, const std::string& data = {}) {
  // No padding is added, so data starts at byte 8 + header.size(), and data_offsets count from
  // there.
  return headerLength(header.size()) + header + data;
}

// Copies the values as they lie in memory, which matches the file's little-endian layout on a
// little-endian host.
template <typename T>
std::string rawBytes(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

class SafetensorsFileTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& bytes) const {
    // The name is fixed, so each write replaces the file before it; the refusal test also looks
    // for this name in the error detail.
    const auto path = dir.path() / "model.safetensors";
    // The stream is a temporary, closed at the end of this statement, so the bytes are flushed
    // before the path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  platform::testing::TemporaryDirectory dir;
};

TEST_F(SafetensorsFileTest, FloatTensorsReadExactlyWhateverTheirTypeAndStayReadableOnceReleased) {
  const std::vector<float> f32{1.5f, -2.25f, 3e-8f};
  // -65504 is the lowest finite half, so both values survive the trip through 16 bits exactly.
  const std::vector<std::uint16_t> f16{platform::floatToHalf(0.5f), platform::floatToHalf(-65504.0f)};
  // bfloat16 is float32's upper half: 1.0 and -3.0.
  const std::vector<std::uint16_t> bf16{0x3f80, 0xc040};
  // The sizes add up to the header's offsets: 12 + 4 + 4 + 8 = 28 bytes. The empty tensor then
  // sits at [28, 28], right at the end, which is allowed.
  const std::string data = rawBytes(f32) + rawBytes(f16) + rawBytes(bf16) + std::string(8, '\x07');
  const auto path = write(safetensorsFile(R"({"__metadata__": {"format": "pt"},
      "a": {"dtype": "F32", "shape": [3], "data_offsets": [0, 12]},
      "h": {"dtype": "F16", "shape": [2, 1], "data_offsets": [12, 16]},
      "b": {"dtype": "BF16", "shape": [2], "data_offsets": [16, 20]},
      "i": {"dtype": "I64", "shape": [1], "data_offsets": [20, 28]},
      "empty": {"dtype": "F32", "shape": [4, 0], "data_offsets": [28, 28]}})",
                               data));
  auto opened = SafetensorsFile::open(path);
  ASSERT_TRUE(opened) << opened.error().detail;
  // Five tensors: the __metadata__ entry is not counted as one.
  EXPECT_EQ(opened->tensors().size(), 5u);
  EXPECT_EQ(SafetensorsFile::floats(*opened->find("a")), f32);
  EXPECT_EQ(SafetensorsFile::floats(*opened->find("h")), (std::vector<float>{0.5f, -65504.0f}));
  EXPECT_EQ(SafetensorsFile::floats(*opened->find("b")), (std::vector<float>{1.0f, -3.0f}));
  const auto* integer = opened->find("i");
  EXPECT_FALSE(integer->isFloat());
  EXPECT_EQ(std::string(SafetensorsFile::typeName(integer->dataType)), "I64");
  EXPECT_EQ(integer->bytes.size(), 8u);
  EXPECT_EQ(opened->find("empty")->elementCount(), 0);

  float middle = 0;
  // Reads a single element from index 1, so a caller can convert part of a tensor.
  SafetensorsFile::toFloats(*opened->find("a"), 1, 1, &middle);
  EXPECT_EQ(middle, -2.25f);
  // Its pages leave the process; what is read next comes back from the file.
  opened->release(*opened->find("a"));
  EXPECT_EQ(SafetensorsFile::floats(*opened->find("a")), f32);
}

// Each crafted file is refused with its cause and the tensor it concerns, before a byte of a
// tensor is handed out.
TEST_F(SafetensorsFileTest, ACraftedFileIsRefusedWithItsCause) {
  using Kind = SafetensorsError::Kind;
  // Eight data bytes follow most headers, so offsets up to 8 lie inside the file.
  const std::string eight(8, '\0');
  auto entry = [](const std::string& body) { return R"({"t": {)" + body + "}}"; };
  struct Case {
    const char* what;
    std::string bytes;
    Kind kind;
    // Stays empty when the header as a whole is refused and no entry can be blamed.
    std::string tensor;
  };
  // The large numbers are picked to look right after wrapping. 4294967296 squared is 2^64, which
  // wraps to 0 elements and would match [0, 0]; 2^61 * 2 elements of 8 bytes make 2^65, which also
  // wraps to 0. The 2^30 floats do agree with their range of 2^32 bytes but not with a file
  // holding 8, and the shape is blamed before the range. In the last case b starts at 4, inside
  // a's [0, 8], so the later tensor is named.
  const std::vector<Case> cases = {
      {"shorter than its length", std::string(7, '\0'), Kind::tooShort, ""},
      {"a header of no bytes", headerLength(0) + eight, Kind::headerLength, ""},
      {"a header past the end", headerLength(3) + "{}", Kind::headerLength, ""},
      {"a header of 2^63 bytes", headerLength(1ull << 63) + "{}", Kind::headerLength, ""},
      {"a header that is a list", safetensorsFile("[1]"), Kind::headerNotJson, ""},
      {"a header that is not JSON", safetensorsFile("{nope"), Kind::headerNotJson, ""},
      {"a header nested a million deep", safetensorsFile(std::string(1000000, '[') + std::string(1000000, ']')),
       Kind::headerNotJson, ""},
      {"an entry that is a number", safetensorsFile(R"({"t": 3})"), Kind::malformedEntry, "t"},
      {"no dtype", safetensorsFile(entry(R"("shape": [1], "data_offsets": [0, 4])"), eight), Kind::malformedEntry, "t"},
      {"one offset", safetensorsFile(entry(R"("dtype": "F32", "shape": [1], "data_offsets": [0])"), eight),
       Kind::malformedEntry, "t"},
      {"a negative offset", safetensorsFile(entry(R"("dtype": "F32", "shape": [1], "data_offsets": [-4, 0])"), eight),
       Kind::malformedEntry, "t"},
      {"offsets as text", safetensorsFile(entry(R"("dtype": "F32", "shape": [1], "data_offsets": ["0", "4"])"), eight),
       Kind::malformedEntry, "t"},
      {"an unknown type", safetensorsFile(entry(R"("dtype": "F33", "shape": [1], "data_offsets": [0, 4])"), eight),
       Kind::unknownType, "t"},
      {"a dimension as text", safetensorsFile(entry(R"("dtype": "F32", "shape": ["1"], "data_offsets": [0, 4])"), eight),
       Kind::badShape, "t"},
      {"a negative dimension", safetensorsFile(entry(R"("dtype": "F32", "shape": [-1], "data_offsets": [0, 4])"), eight),
       Kind::badShape, "t"},
      {"a count that wraps in 64 bits",
       safetensorsFile(entry(R"("dtype": "F32", "shape": [4294967296, 4294967296], "data_offsets": [0, 0])"), eight),
       Kind::badShape, "t"},
      {"bytes that wrap in 64 bits",
       safetensorsFile(entry(R"("dtype": "F64", "shape": [2305843009213693952, 2], "data_offsets": [0, 0])"), eight),
       Kind::badShape, "t"},
      {"more elements than the file holds",
       safetensorsFile(entry(R"("dtype": "F32", "shape": [1073741824], "data_offsets": [0, 4294967296])"), eight),
       Kind::badShape, "t"},
      {"a range past the end", safetensorsFile(entry(R"("dtype": "F32", "shape": [2], "data_offsets": [4, 12])"), eight),
       Kind::outsideFile, "t"},
      {"a range that runs backwards", safetensorsFile(entry(R"("dtype": "F32", "shape": [1], "data_offsets": [8, 4])"), eight),
       Kind::outsideFile, "t"},
      {"a range of 2^64 - 1", safetensorsFile(entry(R"("dtype": "U8", "shape": [1], "data_offsets": [18446744073709551615, 18446744073709551615])"), eight),
       Kind::outsideFile, "t"},
      {"a range shorter than the shape", safetensorsFile(entry(R"("dtype": "F32", "shape": [2], "data_offsets": [0, 4])"), eight),
       Kind::sizeMismatch, "t"},
      {"two tensors sharing bytes",
       safetensorsFile(R"({"a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]},
                "b": {"dtype": "F32", "shape": [1], "data_offsets": [4, 8]}})",
            eight),
       Kind::overlap, "b"},
  };
  for (const auto& c : cases) {
    auto opened = SafetensorsFile::open(write(c.bytes));
    // Stops the test if a file is accepted, since the lines below read error().
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().kind, c.kind) << c.what << ": " << opened.error().detail;
    EXPECT_EQ(opened.error().tensor, c.tensor) << c.what;
    EXPECT_NE(opened.error().detail.find("model.safetensors"), std::string::npos) << c.what;
  }
  EXPECT_EQ(SafetensorsFile::open(dir.path() / "missing.safetensors").error().kind, Kind::unreadable);
  // A directory exists but can't be read as a file, so it shares the missing file's kind.
  EXPECT_EQ(SafetensorsFile::open(dir.path()).error().kind, Kind::unreadable);
}

}  // namespace
}  // namespace vantrel
