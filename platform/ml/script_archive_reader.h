#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/result.h"

namespace platform::ml {

// Why a torch archive or one of its records cannot be read.
struct ScriptArchiveError {
  enum class Kind {
    unreadable,  // a read of the archive failed
    malformed,   // not a zip as torch writes it, or damaged
    tooLarge,    // a record larger than its reader takes
  };
  Kind kind = Kind::malformed;
  std::string message;
};

// Reads the records of an archive in torch's zip format (what torch.save and TorchScript
// write: stored records under one top folder). Its directory is read and checked when it is
// opened: every record is stored, lies inside the archive and is named once; nothing is
// allocated past what the archive holds.
class ScriptArchiveReader {
 public:
  // `read` reads `size` bytes at `offset` of the archive, whose length is `size`.
  using Read = std::function<bool(std::uint64_t offset, void* into, std::uint64_t size)>;

  static Result<ScriptArchiveReader, ScriptArchiveError> open(std::uint64_t size, Read read);

  // The bytes of the record `name` ("data.pkl", "data/0" ...) under the archive's top folder,
  // checked against their CRC; a record of more than `maximumBytes` is refused unread.
  Result<std::string, ScriptArchiveError> record(const std::string& name, std::uint64_t maximumBytes) const;
  // The length of the record `name`, if the archive holds it.
  std::optional<std::uint64_t> recordSize(const std::string& name) const;
  // The archive's length.
  std::uint64_t size() const { return size_; }

 private:
  struct Record {
    std::uint64_t offset = 0;  // of its bytes
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };
  ScriptArchiveReader(std::uint64_t size, Read read, std::string folder, std::map<std::string, Record> records);

  std::uint64_t size_;
  Read read_;
  std::string folder_;
  std::map<std::string, Record> records_;
};

}  // namespace platform::ml
