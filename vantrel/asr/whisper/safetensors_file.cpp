/*
 * Opens a safetensors file by mapping it read-only, checks its JSON header and exposes each tensor
 * as a view of the mapped bytes. The file is an 8-byte header length, the header and then the data
 * that the header's offsets count from. Opening copies no tensor data; floats() later copies one
 * tensor and widens it to 32-bit floats. The views hold only while the mapping lives, so the
 * opened object keeps it.
 */
#include "vantrel/asr/whisper/safetensors_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/json/json_reading.h"
#include "platform/core/half.h"

namespace vantrel {

namespace {

// Headers of real checkpoints are a few hundred kilobytes; anything near this is not one.
constexpr std::uint64_t kMaximumHeaderBytes = 64ull << 20;

// The two half-width types, f16 and bf16, share the 2.
std::size_t elementBytes(SafetensorsFile::DataType type) {
  return type == SafetensorsFile::DataType::f32 ? 4 : 2;
}

// A bfloat16 is the upper half of a 32-bit float, so shifting it up and filling with zeros is
// exact: 0x3F80 becomes 0x3F800000, which is 1.0.
float bfloat16ToFloat(std::uint16_t bits) {
  const std::uint32_t widened = std::uint32_t(bits) << 16;
  float value;
  std::memcpy(&value, &widened, sizeof value);
  return value;
}

}  // namespace

// Unmaps the file when its last owner goes, which also covers the error returns after a successful
// mmap. MAP_FAILED marks that there is nothing to unmap.
struct SafetensorsFile::Mapping {
  void* address = MAP_FAILED;
  std::size_t length = 0;
  ~Mapping() {
    if (address != MAP_FAILED) ::munmap(address, length);
  }
};

// An empty shape is a scalar and gives 1; a dimension of 0 gives 0.
std::int64_t SafetensorsFile::Tensor::elementCount() const {
  std::int64_t count = 1;
  for (auto dimension : shape) count *= dimension;
  return count;
}

platform::Result<SafetensorsFile, WhisperError> SafetensorsFile::open(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return platform::fail(WhisperError::fileAccess(file.string() + ": " + std::strerror(errno)));
  }
  struct stat info {};
  // A directory can also be opened read-only, so a successful open does not yet mean a regular
  // file.
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(descriptor);
    return platform::fail(WhisperError::fileAccess(file.string() + ": not a regular file"));
  }
  auto mapping = std::make_shared<Mapping>();
  mapping->length = std::size_t(info.st_size);
  // The length field alone takes 8 bytes. The later subtraction of 8 from the length relies on
  // this check, as it would wrap for a shorter file.
  if (mapping->length < 8) {
    ::close(descriptor);
    return platform::fail(WhisperError::badFile(file.string() + ": too short for a safetensors file"));
  }
  // The mapping outlives the descriptor, which can be closed straight away.
  mapping->address = ::mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE, descriptor, 0);
  ::close(descriptor);
  if (mapping->address == MAP_FAILED) {
    return platform::fail(WhisperError::fileAccess(file.string() + ": " + std::strerror(errno)));
  }
  const auto* base = static_cast<const std::byte*>(mapping->address);
  std::uint64_t headerBytes = 0;
  // The length is little-endian, so the bytes are taken from the last to the first: 10 01 followed
  // by six zeros, in hex, gives 0x110 = 272.
  for (int i = 7; i >= 0; --i) headerBytes = (headerBytes << 8) | std::uint64_t(base[i]);
  if (headerBytes == 0 || headerBytes > kMaximumHeaderBytes || headerBytes > mapping->length - 8) {
    return platform::fail(WhisperError::badFile(file.string() + ": the header length does not fit the file"));
  }
  auto header = platform::json::parseDocument(
      std::string_view(reinterpret_cast<const char*>(base + 8), std::size_t(headerBytes)));
  if (!header || !header->is_object()) {
    return platform::fail(WhisperError::badFile(file.string() + ": the header is not a JSON object"));
  }
  const std::size_t dataStart = 8 + std::size_t(headerBytes);
  const std::size_t dataLength = mapping->length - dataStart;

  SafetensorsFile result;
  struct Range {
    std::uint64_t begin, end;
    std::string name;
  };
  std::vector<Range> ranges;
  for (const auto& [name, entry] : header->items()) {
    // This entry holds free-form notes, not a tensor.
    if (name == "__metadata__") continue;
    auto bad = [&](const std::string& why) {
      return platform::fail(WhisperError::badFile(file.string() + ": tensor " + name + " " + why));
    };
    if (!entry.is_object()) return bad("is not described by an object");
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
        offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) {
      return bad("lacks its dtype, shape or data_offsets");
    }
    Tensor tensor;
    const auto type = dtype->get<std::string>();
    if (type == "F32") {
      tensor.dataType = DataType::f32;
    } else if (type == "F16") {
      tensor.dataType = DataType::f16;
    } else if (type == "BF16") {
      tensor.dataType = DataType::bf16;
    } else {
      return bad("has the element type " + type + ", which is not a float type");
    }
    std::uint64_t elements = 1;
    for (const auto& dimension : *shape) {
      if (!dimension.is_number_unsigned()) return bad("has a dimension that is not a count");
      const auto size = dimension.get<std::uint64_t>();
      // Dividing the limit avoids an overflow in the product: for 65536 by 65536 the limit allows
      // 65535, so it is refused. The count stays below 2^32, so the byte size computed from it
      // fits 64 bits. The test for 0 prevents a division by zero.
      if (size != 0 && elements > std::numeric_limits<std::uint32_t>::max() / size) return bad("is too large");
      elements *= size;
      tensor.shape.push_back(std::int64_t(size));
    }
    if (!(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned()) return bad("has bad offsets");
    const auto begin = (*offsets)[0].get<std::uint64_t>();
    const auto end = (*offsets)[1].get<std::uint64_t>();
    // With begin no greater than end, checking end alone keeps the whole range inside the data.
    if (begin > end || end > dataLength) return bad("lies outside the file");
    // An F16 tensor of shape [2, 3] must span exactly 6 * 2 = 12 bytes. floats() depends on this,
    // as it reads by element count and not by the length of the span.
    if (end - begin != elements * elementBytes(tensor.dataType)) return bad("has a byte range that does not fit its shape");
    tensor.bytes = std::span<const std::byte>(base + dataStart + begin, std::size_t(end - begin));
    ranges.push_back({begin, end, name});
    result.tensors_.emplace(name, std::move(tensor));
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  // After sorting by begin, comparing neighbours is enough. Ranges 0-8 and 4-12 fail because 4 <
  // 8, while 0-8 and 8-12 only touch and pass. Gaps are accepted.
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].begin < ranges[i - 1].end) {
      return platform::fail(WhisperError::badFile(file.string() + ": tensors " + ranges[i - 1].name + " and " +
                                                  ranges[i].name + " overlap"));
    }
  }
  // Until here the local pointer is the only owner; without this step the file would be unmapped
  // on return and the spans would dangle.
  result.mapping_ = std::move(mapping);
  return result;
}

// Returns null for an unknown name. The pointer refers into this object's own table.
const SafetensorsFile::Tensor* SafetensorsFile::find(const std::string& name) const {
  const auto found = tensors_.find(name);
  return found == tensors_.end() ? nullptr : &found->second;
}

// The result is a copy of its own and stays valid after the file is unmapped, but the mapping must
// still exist during the call.
std::vector<float> SafetensorsFile::floats(const Tensor& tensor) {
  const auto count = std::size_t(tensor.elementCount());
  std::vector<float> values(count);
  switch (tensor.dataType) {
    case DataType::f32:
      // The header can have any length, so the data may not be aligned for float; memcpy reads it
      // correctly where a cast pointer might not. The 16-bit loops copy each element for the same
      // reason.
      std::memcpy(values.data(), tensor.bytes.data(), count * sizeof(float));
      break;
    case DataType::f16:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t bits;
        std::memcpy(&bits, tensor.bytes.data() + 2 * i, 2);
        values[i] = platform::halfToFloat(bits);
      }
      break;
    case DataType::bf16:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t bits;
        std::memcpy(&bits, tensor.bytes.data() + 2 * i, 2);
        values[i] = bfloat16ToFloat(bits);
      }
      break;
  }
  return values;
}

}  // namespace vantrel
