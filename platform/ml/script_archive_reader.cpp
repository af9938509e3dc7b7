/*
 * Opens a zip archive from its end: directoryOf finds the end record, follows the zip64 records
 * when needed and returns the directory's place, and open walks that directory and maps each name
 * to its offset, size and CRC. recordSize answers from that map, while record goes back to the
 * archive through the caller's read function, which must therefore keep working as long as the
 * reader is used. Sizes and offsets taken from the archive are compared with its bounds before
 * they size an allocation or a read.
 */
#include "platform/ml/script_archive_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace platform::ml {
namespace {

using Kind = ScriptArchiveError::Kind;

// Signatures as Fields::take(4) returns them, lowest byte first: 0x04034b50 is stored as 50 4b 03
// 04.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint64_t kEndSize = 22;
// The comment's length is a two-byte field, so the end record starts within the last 22 + 65535 =
// 65557 bytes.
constexpr std::uint64_t kLongestComment = 0xffff;
// A torch archive's directory holds a few entries per tensor: a checkpoint of a billion
// weights needs well under a megabyte.
constexpr std::uint64_t kLargestDirectory = std::uint64_t(16) << 20;

ScriptArchiveError malformed(std::string why) { return {Kind::malformed, "the archive " + std::move(why)}; }

// Little-endian fields of a block read from the archive; a read past the block gives nothing.
class Fields {
 public:
  // Keeps a reference, not a copy, so the string must outlive this object.
  Fields(const std::string& bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}

  // Subtracts rather than adding n to the position, so a huge n cannot wrap around and pass.
  bool has(std::size_t n) const { return at_ <= bytes_.size() && bytes_.size() - at_ >= n; }
  // Bytes 34 12 read as 0x1234. A failed read returns 0, leaves the position alone and sets a flag
  // that is never cleared, so callers can check once after many reads. The unsigned char cast
  // keeps bytes above 0x7f from sign-extending.
  std::uint64_t take(int n) {
    if (!has(std::size_t(n))) {
      failed_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i) value |= std::uint64_t(static_cast<unsigned char>(bytes_[at_ + std::size_t(i)])) << (8 * i);
    at_ += std::size_t(n);
    return value;
  }
  std::string text(std::size_t n) {
    if (!has(n)) {
      failed_ = true;
      return {};
    }
    std::string out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }
  void skip(std::size_t n) {
    if (!has(n)) failed_ = true;
    at_ = has(n) ? at_ + n : bytes_.size();
  }
  std::size_t at() const { return at_; }
  bool failed() const { return failed_; }

 private:
  const std::string& bytes_;
  std::size_t at_;
  bool failed_ = false;
};

// Where the directory is and how many entries it holds, from the end records.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

// Allocates the full size before reading, so callers must bound it first. A size of 0 never calls
// read.
Result<std::string, ScriptArchiveError> readAt(const ScriptArchiveReader::Read& read, std::uint64_t offset,
                                               std::uint64_t size) {
  std::string bytes(size, '\0');
  if (size > 0 && !read(offset, bytes.data(), size)) {
    return fail(ScriptArchiveError{Kind::unreadable, "the archive cannot be read at " + std::to_string(offset)});
  }
  return bytes;
}

Result<Directory, ScriptArchiveError> directoryOf(std::uint64_t size, const ScriptArchiveReader::Read& read) {
  if (size < kEndSize) return fail(malformed("is too short for a zip"));
  const std::uint64_t tail = std::min(size, kEndSize + kLongestComment);
  auto last = readAt(read, size - tail, tail);
  if (!last) return fail(last.error());
  // The end record is the last one whose comment reaches the archive's end.
  std::optional<std::size_t> end;
  // Counts down to and including 0 with an unsigned index: for a tail of exactly 22 bytes it
  // starts at 1 and tries position 0.
  for (std::size_t at = std::size_t(tail - kEndSize) + 1; at-- > 0;) {
    Fields f(*last, at);
    if (f.take(4) != kEnd) continue;
    f.skip(16);
    // The signature's bytes may also occur inside a comment, so a match counts only if its comment
    // length ends exactly at the archive's end.
    if (at + kEndSize + f.take(2) == tail) {
      end = at;
      break;
    }
  }
  if (!end) return fail(malformed("has no end record"));
  Fields f(*last, *end + 4);
  const auto disk = f.take(2);
  const auto directoryDisk = f.take(2);
  f.skip(2);
  Directory directory;
  directory.entries = f.take(2);
  directory.size = f.take(4);
  directory.offset = f.take(4);
  if (disk != 0 || directoryDisk != 0) return fail(malformed("spans several disks"));
  const std::uint64_t endAt = size - tail + *end;
  // A field filled with ones means the value did not fit and is held in the zip64 record.
  if (directory.entries == 0xffff || directory.size == 0xffffffff || directory.offset == 0xffffffff) {
    // A zip64 archive: the locator just before the end record names the zip64 end record.
    if (endAt < 20) return fail(malformed("has no zip64 locator"));
    auto locatorBytes = readAt(read, endAt - 20, 20);
    if (!locatorBytes) return fail(locatorBytes.error());
    Fields locator(*locatorBytes);
    if (locator.take(4) != kZip64Locator) return fail(malformed("has no zip64 locator"));
    locator.skip(4);
    const std::uint64_t zip64At = locator.take(8);
    // The 56 bytes must lie wholly before the locator. The first comparison keeps the subtraction
    // in the second from wrapping.
    if (zip64At > endAt - 20 || endAt - 20 - zip64At < 56) return fail(malformed("names a zip64 end record past its end"));
    auto recordBytes = readAt(read, zip64At, 56);
    if (!recordBytes) return fail(recordBytes.error());
    Fields zip64(*recordBytes);
    if (zip64.take(4) != kZip64End) return fail(malformed("has no zip64 end record"));
    zip64.skip(20);
    directory.entries = zip64.take(8);
    zip64.skip(8);
    directory.size = zip64.take(8);
    directory.offset = zip64.take(8);
  }
  // Comparing with what remains before the end record avoids adding offset and size, whose sum
  // could wrap.
  if (directory.offset > endAt || directory.size > endAt - directory.offset) {
    return fail(malformed("declares a directory past its end"));
  }
  if (directory.size > kLargestDirectory) {
    return fail(ScriptArchiveError{Kind::tooLarge, "the archive's directory holds " + std::to_string(directory.size) +
                                                       " bytes, more than a torch archive ever does"});
  }
  return directory;
}

}  // namespace

ScriptArchiveReader::ScriptArchiveReader(std::uint64_t size, Read read, std::string folder,
                                         std::map<std::string, Record> records)
    : size_(size), read_(std::move(read)), folder_(std::move(folder)), records_(std::move(records)) {}

Result<ScriptArchiveReader, ScriptArchiveError> ScriptArchiveReader::open(std::uint64_t size, Read read) {
  auto directory = directoryOf(size, read);
  if (!directory) return fail(directory.error());
  auto bytes = readAt(read, directory->offset, directory->size);
  if (!bytes) return fail(bytes.error());
  std::map<std::string, Record> records;
  std::string folder;
  Fields f(*bytes);
  // An exaggerated entry count cannot keep this running: once the directory's bytes are used up,
  // take gives 0 and the signature test fails.
  for (std::uint64_t n = 0; n < directory->entries; ++n) {
    if (f.take(4) != kDirectoryEntry) return fail(malformed("has a broken directory"));
    f.skip(4);
    const auto flags = f.take(2);
    const auto method = f.take(2);
    f.skip(4);
    Record record;
    record.crc = std::uint32_t(f.take(4));
    std::uint64_t stored = f.take(4);
    record.size = f.take(4);
    const auto nameLength = std::size_t(f.take(2));
    const auto extraLength = std::size_t(f.take(2));
    const auto commentLength = std::size_t(f.take(2));
    f.skip(8);
    std::uint64_t local = f.take(4);
    const std::string name = f.text(nameLength);
    // The zip64 sizes and offset, for the fields that say 0xffffffff, in this order.
    const std::size_t extraEnd = f.at() + extraLength;
    // The extra field is a run of blocks, each with a two-byte id and a two-byte length. Fewer
    // than four bytes left over cannot start a block and are skipped after the loop.
    while (!f.failed() && f.at() + 4 <= extraEnd) {
      const auto id = f.take(2);
      const auto length = std::size_t(f.take(2));
      const std::size_t next = f.at() + length;
      if (id == 0x0001) {
        if (record.size == 0xffffffff) record.size = f.take(8);
        if (stored == 0xffffffff) stored = f.take(8);
        if (local == 0xffffffff) local = f.take(8);
        // The block was too short for the values it owed: two missing sizes take 16 bytes, which a
        // length of 8 does not cover. This must come before the skip below, whose subtraction
        // would wrap.
        if (f.at() > next) return fail(malformed("has a broken zip64 field for " + name));
      }
      if (next > extraEnd) return fail(malformed("has a broken directory"));
      f.skip(next - f.at());
    }
    if (f.at() < extraEnd) f.skip(extraEnd - f.at());
    f.skip(commentLength);
    // One check covers every read of this entry, since the failure flag stays set.
    if (f.failed()) return fail(malformed("has a broken directory"));
    // Bit 0 of the flags marks an encrypted entry.
    if (flags & 1) return fail(malformed("encrypts " + name));
    if (method != 0 || stored != record.size) {
      return fail(malformed("compresses " + name + ", which torch never does"));
    }
    // The record's bytes follow its local header, whose name and extra field may differ in
    // length from the directory's (torch pads its records to an alignment there).
    if (local > directory->offset || directory->offset - local < 30) return fail(malformed("places " + name + " past its records"));
    // The check above leaves room for the header's fixed 30 bytes before the directory.
    auto headerBytes = readAt(read, local, 30);
    if (!headerBytes) return fail(headerBytes.error());
    Fields header(*headerBytes);
    if (header.take(4) != kLocalHeader) return fail(malformed("has no local header for " + name));
    header.skip(22);
    // The two lengths may be read in either order, as only their sum matters. A header at 0 with a
    // 16-byte name and 18 extra bytes puts the data at 64.
    const std::uint64_t at = local + 30 + header.take(2) + header.take(2);
    if (at > directory->offset || record.size > directory->offset - at) {
      return fail(malformed("declares " + std::to_string(record.size) + " bytes of " + name + " past its records"));
    }
    record.offset = at;
    // The first entry sets the top folder that later lookups put before a name.
    if (records.empty()) folder = name.substr(0, name.find('/'));
    // Refusing a second entry keeps a name from standing for two different contents.
    if (!records.emplace(name, record).second) return fail(malformed("names " + name + " twice"));
  }
  if (records.empty()) return fail(malformed("holds no records"));
  return ScriptArchiveReader(size, std::move(read), std::move(folder), std::move(records));
}

// Answers from the map without reading the archive. With the folder "model", "data.pkl" is looked
// up as "model/data.pkl".
std::optional<std::uint64_t> ScriptArchiveReader::recordSize(const std::string& name) const {
  const auto found = records_.find(folder_ + "/" + name);
  if (found == records_.end()) return std::nullopt;
  return found->second.size;
}

Result<std::string, ScriptArchiveError> ScriptArchiveReader::record(const std::string& name,
                                                                    std::uint64_t maximumBytes) const {
  const auto found = records_.find(folder_ + "/" + name);
  if (found == records_.end()) return fail(malformed("has no record " + name));
  const Record& record = found->second;
  // Tested before readAt allocates; a record of exactly the maximum is accepted.
  if (record.size > maximumBytes) {
    return fail(ScriptArchiveError{Kind::tooLarge, "the archive's record " + name + " holds " +
                                                       std::to_string(record.size) + " bytes, more than " +
                                                       std::to_string(maximumBytes)});
  }
  auto bytes = readAt(read_, record.offset, record.size);
  if (!bytes) return fail(bytes.error());
  // zlib's length is an unsigned int: a long record in steps.
  uLong crc = crc32(0L, Z_NULL, 0);
  // Each step carries the CRC on from the last, so the split does not change the result. An empty
  // record skips the loop and keeps the initial value, the CRC of no bytes.
  for (std::size_t at = 0; at < bytes->size();) {
    const auto step = std::min<std::size_t>(bytes->size() - at, std::numeric_limits<unsigned int>::max());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes->data() + at), static_cast<uInt>(step));
    at += step;
  }
  // uLong can be wider than 32 bits, so it is narrowed before comparing.
  if (std::uint32_t(crc) != record.crc) return fail(malformed("has a damaged record " + name + " (its CRC differs)"));
  return bytes;
}

}  // namespace platform::ml
