#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace vantrel {

// Why a safetensors file was refused. `tensor` names the entry concerned (the later of two that
// overlap), empty where the header as a whole is at fault; `detail` is the English account, the
// file and the numbers that did not fit, for the log.
struct SafetensorsError {
  enum class Kind {
    // It cannot be opened or mapped, or it is not a regular file.
    unreadable,
    // Shorter than the 8 bytes of its header's length.
    tooShort,
    // The header's length is 0, larger than any real header, or past the end of the file.
    headerLength,
    // The header is not a JSON object.
    headerNotJson,
    // An entry is not an object, or lacks its dtype, shape or data_offsets, or one has the wrong type.
    malformedEntry,
    // An element type the format does not name.
    unknownType,
    // A dimension that is not a count, or more elements than any file holds.
    badShape,
    // The byte range runs backwards or past the end of the file.
    outsideFile,
    // The byte range is not the size of the shape's elements.
    sizeMismatch,
    // Two tensors share bytes.
    overlap,
  };
  Kind kind = Kind::unreadable;
  std::string tensor;
  std::string detail;
  bool operator==(const SafetensorsError&) const = default;
};

// A safetensors file mapped read-only: an 8-byte little-endian header length, a JSON header
// naming each tensor's element type, shape and byte range, then the tensors' bytes. Every size is
// checked against the file before a tensor is handed out: a range holds exactly its shape's
// elements, lies inside the file and shares no byte with another.
class SafetensorsFile {
 public:
  enum class DataType { boolean, u8, i8, f8e5m2, f8e4m3, i16, u16, f16, bf16, i32, u32, f32, f64, i64, u64 };

  struct Tensor {
    DataType dataType = DataType::f32;
    std::vector<std::int64_t> shape;
    std::span<const std::byte> bytes;

    std::int64_t elementCount() const;
    bool isFloat() const;
  };

  static platform::Result<SafetensorsFile, SafetensorsError> open(const std::filesystem::path& file);

  SafetensorsFile(SafetensorsFile&&) noexcept = default;
  SafetensorsFile& operator=(SafetensorsFile&&) noexcept = default;
  ~SafetensorsFile() = default;

  const std::filesystem::path& path() const { return path_; }
  const std::map<std::string, Tensor>& tensors() const { return tensors_; }
  const Tensor* find(const std::string& name) const;

  // The format's name of the type ("F32", "I64").
  static const char* typeName(DataType type);

  // Elements [first, first + count) of a float tensor (F32, F16 or BF16) as float32, exactly.
  static void toFloats(const Tensor& tensor, std::size_t first, std::size_t count, float* out);
  static std::vector<float> floats(const Tensor& tensor);

  // Drops the tensor's pages from the process once it has been read: the file stays mapped, and
  // a later read brings them back from the page cache. Loading a model tensor by tensor so holds
  // one tensor of the file at a time, not the whole file beside what was made of it.
  void release(const Tensor& tensor) const;

 private:
  struct Mapping;
  SafetensorsFile() = default;

  std::filesystem::path path_;
  std::shared_ptr<Mapping> mapping_;
  std::map<std::string, Tensor> tensors_;
};

}  // namespace vantrel
