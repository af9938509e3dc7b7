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
#include "vantrel/asr/whisper/whisper_error.h"

namespace vantrel {

// A safetensors file mapped read-only: an 8-byte little-endian header length, a JSON header
// naming each tensor's element type, shape and byte range, then the tensors' bytes. Every range
// is checked against the shape, its neighbours and the file before a tensor is handed out.
class SafetensorsFile {
 public:
  enum class DataType { f32, f16, bf16 };

  struct Tensor {
    DataType dataType = DataType::f32;
    std::vector<std::int64_t> shape;
    std::span<const std::byte> bytes;

    std::int64_t elementCount() const;
  };

  static platform::Result<SafetensorsFile, WhisperError> open(const std::filesystem::path& file);

  SafetensorsFile(SafetensorsFile&&) noexcept = default;
  SafetensorsFile& operator=(SafetensorsFile&&) noexcept = default;
  ~SafetensorsFile() = default;

  const std::map<std::string, Tensor>& tensors() const { return tensors_; }
  const Tensor* find(const std::string& name) const;

  // The tensor's elements as float32, in row-major order.
  static std::vector<float> floats(const Tensor& tensor);

 private:
  struct Mapping;
  SafetensorsFile() = default;

  std::shared_ptr<Mapping> mapping_;
  std::map<std::string, Tensor> tensors_;
};

}  // namespace vantrel
