/*
 * Walks a tar block by block and maps the name of each regular file to the range its bytes take,
 * without reading those bytes. A header fills 512 bytes, and the member's data follows it, padded
 * to a multiple of 512. Pax and GNU long-name headers are the exception: their data is read,
 * because it carries the name or size of the member after them. That state waits in longName and
 * paxSize until an ordinary member uses it up.
 */
#include "vantrel/asr/nemo/tar_index.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

namespace vantrel {
namespace {

using platform::fail;
using Kind = NemoExportError::Kind;

// A pax header or a GNU long name holds a few names and numbers.
constexpr std::uint64_t kLongestExtendedHeader = std::uint64_t(1) << 20;

// Skips leading spaces and stops at a NUL or a space, so "0000644" gives 420. A blank field gives
// 0, and any other character gives nullopt.
std::optional<std::uint64_t> octal(const char* field, std::size_t length) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  for (; i < length && field[i] != '\0' && field[i] != ' '; ++i) {
    if (field[i] < '0' || field[i] > '7') return std::nullopt;
    value = value * 8 + std::uint64_t(field[i] - '0');
  }
  return value;
}

std::string withoutDotSlash(std::string name) {
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  return name;
}

// What a pax header block says of the member after it ("<length> <key>=<value>\n" records).
struct PaxRecords {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

PaxRecords paxRecords(const std::string& records) {
  PaxRecords out;
  std::size_t at = 0;
  while (at < records.size()) {
    const std::size_t space = records.find(' ', at);
    if (space == std::string::npos) break;
    std::size_t length = 0;
    // Stops once the length passes the whole block's, so a long run of digits cannot overflow it.
    for (std::size_t i = at; i < space && length <= records.size(); ++i) {
      if (records[i] < '0' || records[i] > '9') return out;
      length = length * 10 + std::size_t(records[i] - '0');
    }
    // The length counts its own digits, the space and the newline. For "11 path=ab" and its
    // newline, the space is at 2 and the record is the 7 characters "path=ab".
    if (length <= space - at + 1 || length > records.size() - at) break;
    const std::string record = records.substr(space + 1, at + length - space - 2);
    if (record.rfind("path=", 0) == 0) out.path = record.substr(5);
    if (record.rfind("size=", 0) == 0) {
      std::uint64_t size = 0;
      // At most 19 digits, which always fit in 64 bits. A size that fails this is ignored, and the
      // header's own size counts.
      bool digits = record.size() > 5 && record.size() <= 5 + 19;
      for (std::size_t i = 5; digits && i < record.size(); ++i) {
        digits = record[i] >= '0' && record[i] <= '9';
        size = size * 10 + std::uint64_t(record[i] - '0');
      }
      if (digits) out.size = size;
    }
    at += length;
  }
  return out;
}

// The header's checksum: the sum of its bytes with the checksum's own field as spaces.
bool checksumHolds(const char* header) {
  const auto stored = octal(header + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  // Bytes are summed as unsigned; as signed chars, those above 127 would lower the sum.
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  return sum == *stored;
}

}  // namespace

platform::Result<std::map<std::string, TarMember>, NemoExportError> readTarIndex(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t fileSize = std::filesystem::file_size(path, ec);
  std::ifstream stream(path, std::ios::binary);
  if (ec || !stream) return fail(NemoExportError{Kind::unreadable, "cannot open " + path.string()});
  const auto broken = [](std::string why) { return fail(NemoExportError{Kind::malformed, std::move(why)}); };
  std::map<std::string, TarMember> members;
  std::optional<std::string> longName;
  // A pax header's size, for the member after it; 0 when it gives none.
  std::uint64_t paxSize = 0;
  std::uint64_t offset = 0;
  char header[512];
  while (offset + 512 <= fileSize && stream.seekg(std::streamoff(offset)) && stream.read(header, 512)) {
    offset += 512;
    if (std::all_of(header, header + 512, [](char c) { return c == '\0'; })) break;
    if (std::memcmp(header + 257, "ustar", 5) != 0) return broken("not a tar archive");
    if (!checksumHolds(header)) return broken("a damaged tar header (its checksum differs)");
    // Tested before octal(), which would report such a field as damaged rather than unsupported.
    if (static_cast<unsigned char>(header[124]) & 0x80) {
      return fail(NemoExportError{Kind::unsupported, "a tar size in base 256, which this reader does not take"});
    }
    const auto declared = octal(header + 124, 12);
    if (!declared) return broken("a damaged tar header (its size is not a number)");
    const std::uint64_t size = paxSize != 0 ? paxSize : *declared;
    const char type = header[156];
    std::string name(header, strnlen(header, 100));
    const std::string prefix(header + 345, strnlen(header + 345, 155));
    if (!prefix.empty()) name = prefix + "/" + name;
    if (longName) name = *longName;
    // Every member's bytes are in the file before anything is read or allocated for them.
    if (size > fileSize - offset) {
      return broken("the tar declares " + std::to_string(size) + " bytes of " + name + ", past its end (" +
                    std::to_string(fileSize - offset) + " bytes follow)");
    }
    if (type == 'x' || type == 'L') {
      if (size > kLongestExtendedHeader) {
        return fail(NemoExportError{Kind::exceedsLimits, "the tar declares an extended header of " +
                                                             std::to_string(size) + " bytes, more than names ever need"});
      }
      // The stream already stands at the member's data, just past the header, so no seek is
      // needed.
      std::string body(size, '\0');
      if (!stream.read(body.data(), std::streamsize(size))) {
        return fail(NemoExportError{Kind::unreadable, "cannot read " + path.string()});
      }
      if (type == 'L') {
        longName = std::string(body.c_str());
      } else {
        const auto records = paxRecords(body);
        longName = records.path;
        paxSize = records.size.value_or(0);
      }
    } else {
      longName.reset();
      paxSize = 0;
      // Other types, such as directories, are not indexed, though their data is still stepped over
      // below. When a name repeats, the later member replaces the earlier one.
      if (type == '0' || type == '\0') members[withoutDotSlash(name)] = {offset, size};
    }
    // Rounds up to whole blocks: 1000 bytes take 1024, and 0 take none.
    offset += (size + 511) / 512 * 512;
  }
  if (members.empty()) return broken("a tar that holds no files");
  return members;
}

}  // namespace vantrel
