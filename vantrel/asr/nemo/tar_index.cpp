#include "vantrel/asr/nemo/tar_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

namespace vantrel {
namespace {

using Kind = NemoExportError::Kind;

std::uint64_t octal(const char* field, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length && field[i] != '\0' && field[i] != ' '; ++i) {
    if (field[i] < '0' || field[i] > '7') break;
    value = value * 8 + std::uint64_t(field[i] - '0');
  }
  return value;
}

std::string withoutDotSlash(std::string name) {
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  return name;
}

// The "path" record of a pax header block ("<length> path=<name>\n" records).
std::optional<std::string> paxPath(const std::string& records) {
  std::size_t at = 0;
  while (at < records.size()) {
    const std::size_t space = records.find(' ', at);
    if (space == std::string::npos) break;
    const std::size_t length = std::strtoull(records.c_str() + at, nullptr, 10);
    if (length == 0 || at + length > records.size()) break;
    const std::string record = records.substr(space + 1, at + length - space - 2);
    if (record.rfind("path=", 0) == 0) return record.substr(5);
    at += length;
  }
  return std::nullopt;
}

}  // namespace

platform::Result<std::map<std::string, TarMember>, NemoExportError> readTarIndex(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return platform::fail(NemoExportError{Kind::unreadable, "cannot open " + path.string()});
  std::map<std::string, TarMember> members;
  std::optional<std::string> longName;
  std::uint64_t offset = 0;
  char header[512];
  while (stream.read(header, 512)) {
    offset += 512;
    if (std::all_of(header, header + 512, [](char c) { return c == '\0'; })) break;
    if (std::memcmp(header + 257, "ustar", 5) != 0) {
      return platform::fail(NemoExportError{Kind::malformed, path.string() + " is not a tar archive"});
    }
    const std::uint64_t size = octal(header + 124, 12);
    const char type = header[156];
    std::string name(header, strnlen(header, 100));
    const std::string prefix(header + 345, strnlen(header + 345, 155));
    if (!prefix.empty()) name = prefix + "/" + name;
    if (type == 'x' || type == 'L') {
      std::string body(size, '\0');
      if (!stream.read(body.data(), std::streamsize(size))) break;
      longName = type == 'L' ? std::optional(std::string(body.c_str())) : paxPath(body);
    } else {
      if (longName) name = *longName;
      longName.reset();
      if (type == '0' || type == '\0') members[withoutDotSlash(name)] = {offset, size};
      stream.seekg(std::streamoff(size), std::ios::cur);
    }
    const std::uint64_t padded = (size + 511) / 512 * 512;
    offset += padded;
    stream.seekg(std::streamoff(offset), std::ios::beg);
  }
  if (members.empty()) return platform::fail(NemoExportError{Kind::malformed, path.string() + " holds no files"});
  return members;
}

}  // namespace vantrel
