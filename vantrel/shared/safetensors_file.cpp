/*
 * Maps a safetensors file, checks its header and serves its tensors as views into the mapping.
 * open reads the header's length, parses the JSON, checks each entry's type, shape and byte range,
 * and finally looks for overlaps; the first fault ends it with an error. The spans in tensors_
 * point into memory that mapping_ owns, so a Tensor, even a copy, is readable only while that
 * mapping lives. floats and toFloats go through convert to make float32 values from those bytes,
 * and release can then drop the pages.
 */
#include "vantrel/shared/safetensors_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/half.h"
#include "platform/json/json_reading.h"

namespace vantrel {

namespace {

using DataType = SafetensorsFile::DataType;

// Headers of real checkpoints are a few hundred kilobytes; anything near this is not one.
constexpr std::uint64_t kMaximumHeaderBytes = 64ull << 20;

struct TypeInfo {
  DataType type;
  const char* name;
  std::size_t bytes;
};

constexpr std::array<TypeInfo, 15> kTypes{{
    {DataType::boolean, "BOOL", 1}, {DataType::u8, "U8", 1},   {DataType::i8, "I8", 1},
    {DataType::f8e5m2, "F8_E5M2", 1}, {DataType::f8e4m3, "F8_E4M3", 1}, {DataType::i16, "I16", 2},
    {DataType::u16, "U16", 2},      {DataType::f16, "F16", 2}, {DataType::bf16, "BF16", 2},
    {DataType::i32, "I32", 4},      {DataType::u32, "U32", 4}, {DataType::f32, "F32", 4},
    {DataType::f64, "F64", 8},      {DataType::i64, "I64", 8}, {DataType::u64, "U64", 8},
}};

// A miss is not checked for, so each DataType needs its row in kTypes; a new enumerator without
// one would dereference the end of the table.
const TypeInfo& infoOf(DataType type) {
  return *std::find_if(kTypes.begin(), kTypes.end(), [type](const TypeInfo& info) { return info.type == type; });
}

// A bfloat16 is the upper half of a float32, so a shift by 16 bits converts it: 0x3F80 becomes
// 0x3F800000, which is 1.0.
float bfloat16ToFloat(std::uint16_t bits) {
  const std::uint32_t widened = std::uint32_t(bits) << 16;
  float value;
  std::memcpy(&value, &widened, sizeof value);
  return value;
}

// 16-bit elements from unaligned bytes to float32.
template <typename Convert>
void widen(const std::byte* bytes, std::size_t count, float* out, Convert convert) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t bits;
    std::memcpy(&bits, bytes + 2 * i, 2);
    out[i] = convert(bits);
  }
}

void convert(DataType type, const std::byte* bytes, std::size_t count, float* out) {
  switch (type) {
    case DataType::f32:
      std::memcpy(out, bytes, count * sizeof(float));
      return;
    case DataType::f16:
      widen(bytes, count, out, platform::halfToFloat);
      return;
    case DataType::bf16:
      widen(bytes, count, out, bfloat16ToFloat);
      return;
    default:
      // A type that is not float gives zeros, so check isFloat first when the values matter.
      std::fill_n(out, count, 0.0f);
  }
}

SafetensorsError failure(SafetensorsError::Kind kind, const std::filesystem::path& file, std::string tensor,
                         const std::string& what) {
  std::string detail = file.string() + ": ";
  // Messages about a tensor are written as predicates that follow its name, as in "the tensor w
  // lacks its dtype, shape or data_offsets".
  if (!tensor.empty()) detail += "the tensor " + tensor + " ";
  return {kind, std::move(tensor), detail + what};
}

}  // namespace

struct SafetensorsFile::Mapping {
  // mmap reports failure as MAP_FAILED, not null, so this start value keeps the destructor from
  // unmapping what was never mapped.
  void* address = MAP_FAILED;
  std::size_t length = 0;
  ~Mapping() {
    if (address != MAP_FAILED) ::munmap(address, length);
  }
};

std::int64_t SafetensorsFile::Tensor::elementCount() const {
  // An empty shape is a scalar and counts 1 element.
  std::int64_t count = 1;
  for (auto dimension : shape) count *= dimension;
  return count;
}

bool SafetensorsFile::Tensor::isFloat() const {
  return dataType == DataType::f32 || dataType == DataType::f16 || dataType == DataType::bf16;
}

const char* SafetensorsFile::typeName(DataType type) { return infoOf(type).name; }

platform::Result<SafetensorsFile, SafetensorsError> SafetensorsFile::open(const std::filesystem::path& file) {
  using Kind = SafetensorsError::Kind;
  auto refuse = [&](Kind kind, const std::string& what, std::string tensor = {}) {
    return platform::fail(failure(kind, file, std::move(tensor), what));
  };
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the fstat below then
  // refuses it as not regular.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return refuse(Kind::unreadable, std::strerror(errno));
  auto mapping = std::make_shared<Mapping>();
  struct stat info {};
  const bool regular = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
  mapping->length = std::size_t(info.st_size);
  if (regular && mapping->length >= 8) {
    mapping->address = ::mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE, descriptor, 0);
  }
  // close may overwrite errno, so mmap's value is saved first. The mapping outlives the
  // descriptor.
  const int mapError = errno;
  ::close(descriptor);
  if (!regular) return refuse(Kind::unreadable, "not a regular file");
  if (mapping->length < 8) return refuse(Kind::tooShort, "too short for a safetensors file");
  if (mapping->address == MAP_FAILED) return refuse(Kind::unreadable, std::strerror(mapError));
  const auto* base = static_cast<const std::byte*>(mapping->address);
  std::uint64_t headerBytes = 0;
  // Runs from the last byte down because the length is little-endian: hex bytes 10 01 and six
  // zeros give 0x110, or 272.
  for (int i = 7; i >= 0; --i) headerBytes = (headerBytes << 8) | std::uint64_t(base[i]);
  // The file's length is at least 8 here, so the subtraction cannot wrap.
  if (headerBytes == 0 || headerBytes > kMaximumHeaderBytes || headerBytes > mapping->length - 8) {
    return refuse(Kind::headerLength, "the header's length, " + std::to_string(headerBytes) + " bytes, does not fit the file's " +
                                          std::to_string(mapping->length));
  }
  auto header = platform::json::parseDocument(
      std::string_view(reinterpret_cast<const char*>(base + 8), std::size_t(headerBytes)));
  if (!header || !header->is_object()) {
    return refuse(Kind::headerNotJson, "the header is not a JSON object" + (header ? std::string() : ": " + header.error().message));
  }
  const std::size_t dataStart = 8 + std::size_t(headerBytes);
  const std::uint64_t dataLength = mapping->length - dataStart;

  SafetensorsFile result;
  result.path_ = file;
  struct Range {
    std::uint64_t begin, end;
    const std::string* name;
  };
  std::vector<Range> ranges;
  for (const auto& [name, entry] : header->items()) {
    if (name == "__metadata__") continue;
    auto bad = [&](Kind kind, const std::string& why) { return refuse(kind, why, name); };
    if (!entry.is_object()) return bad(Kind::malformedEntry, "is not described by an object");
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
        offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_unsigned() ||
        !(*offsets)[1].is_number_unsigned()) {
      return bad(Kind::malformedEntry, "lacks its dtype, shape or data_offsets");
    }
    Tensor tensor;
    const auto& typeText = dtype->get_ref<const std::string&>();
    const auto type = std::find_if(kTypes.begin(), kTypes.end(), [&](const TypeInfo& t) { return typeText == t.name; });
    if (type == kTypes.end()) return bad(Kind::unknownType, "has the element type " + typeText + ", which the format does not name");
    tensor.dataType = type->type;
    std::uint64_t elements = 1;
    bool overflows = false;
    for (const auto& dimension : *shape) {
      if (!dimension.is_number_unsigned()) return bad(Kind::badShape, "has a dimension that is not a count");
      const auto size = dimension.get<std::uint64_t>();
      // The flag sticks, and short-circuiting then skips further products. The clamp below only
      // keeps the cast in range, as such an entry is refused after the loop.
      overflows = overflows || size > std::uint64_t(INT64_MAX) || __builtin_mul_overflow(elements, size, &elements);
      tensor.shape.push_back(std::int64_t(std::min<std::uint64_t>(size, INT64_MAX)));
    }
    std::uint64_t bytes = 0;
    if (overflows || __builtin_mul_overflow(elements, type->bytes, &bytes) || bytes > dataLength) {
      return bad(Kind::badShape, "has more elements than the file holds");
    }
    const auto begin = (*offsets)[0].get<std::uint64_t>();
    const auto end = (*offsets)[1].get<std::uint64_t>();
    // Checked before end - begin is formed, which would wrap for a backwards range. Both offsets
    // count from dataStart, not from the start of the file.
    if (begin > end || end > dataLength) {
      return bad(Kind::outsideFile, "lies at bytes " + std::to_string(begin) + " to " + std::to_string(end) +
                                        " of data " + std::to_string(dataLength) + " bytes long");
    }
    // F16 with shape [2, 3] needs 6 * 2 = 12 bytes, so offsets 4 and 16 pass while 4 and 14 are
    // refused.
    if (end - begin != bytes) {
      return bad(Kind::sizeMismatch, "holds " + std::to_string(end - begin) + " bytes where its shape needs " +
                                         std::to_string(bytes));
    }
    tensor.bytes = std::span<const std::byte>(base + dataStart + begin, std::size_t(bytes));
    const auto placed = result.tensors_.emplace(name, std::move(tensor)).first;
    // Empty tensors stay out of the overlap test, or one at 8 to 8 would clash with a neighbour at
    // 0 to 16. The name's address stays valid because map nodes do not move on insertion.
    if (bytes > 0) ranges.push_back({begin, end, &placed->first});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    // With the ranges sorted by begin, an overlap anywhere shows up between some pair of
    // neighbours. 0 to 16 and 16 to 24 only touch and pass; gaps pass too.
    if (ranges[i].begin < ranges[i - 1].end) {
      return refuse(Kind::overlap, "shares bytes with " + *ranges[i - 1].name, *ranges[i].name);
    }
  }
  // Until here the local pointer owns the mapping, so an early return after the mmap unmaps the
  // file.
  result.mapping_ = std::move(mapping);
  return result;
}

const SafetensorsFile::Tensor* SafetensorsFile::find(const std::string& name) const {
  const auto found = tensors_.find(name);
  return found == tensors_.end() ? nullptr : &found->second;
}

// Checks no bounds: first + count must stay within elementCount, and out needs room for count
// floats. With F16, first = 3 starts at byte 6.
void SafetensorsFile::toFloats(const Tensor& tensor, std::size_t first, std::size_t count, float* out) {
  const std::size_t size = infoOf(tensor.dataType).bytes;
  convert(tensor.dataType, tensor.bytes.data() + first * size, count, out);
}

std::vector<float> SafetensorsFile::floats(const Tensor& tensor) {
  std::vector<float> values(std::size_t(tensor.elementCount()));
  toFloats(tensor, 0, values.size(), values.data());
  return values;
}

void SafetensorsFile::release(const Tensor& tensor) const {
  if (!mapping_ || tensor.bytes.empty()) return;
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(mapping_->address);
  // Whole pages, the neighbours' shared ones included: a read of those brings them back.
  const auto begin = reinterpret_cast<std::uintptr_t>(tensor.bytes.data()) / page * page;
  // With 4096-byte pages, a tensor at file offsets 5000 to 9000 gives up 4096 to 12288, or up to
  // the file's end if that comes sooner.
  const auto end = std::min(start + mapping_->length,
                            (reinterpret_cast<std::uintptr_t>(tensor.bytes.data()) + tensor.bytes.size() + page - 1) /
                                page * page);
  ::madvise(reinterpret_cast<void*>(std::max(begin, start)), end - std::max(begin, start), MADV_DONTNEED);
}

}  // namespace vantrel
