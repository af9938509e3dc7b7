#pragma once

#include <optional>
#include <string>

#include "platform/fs/fs_error.h"

namespace ostrel {

// Why a record file could not be written: the record did not encode, or the write failed.
struct LibraryFileError {
  enum class Kind { encoding, write };

  Kind kind = Kind::write;
  std::string message;
  std::optional<platform::fs::FsError> fsError;

  static LibraryFileError encoding(std::string message) { return {Kind::encoding, std::move(message), std::nullopt}; }
  static LibraryFileError write(platform::fs::FsError error) {
    std::string text = error.description();
    return {Kind::write, std::move(text), std::move(error)};
  }
  const std::string& description() const { return message; }
};

}  // namespace ostrel
