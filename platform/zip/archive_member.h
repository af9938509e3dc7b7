#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/core/result.h"
#include "platform/zip/folder_zipper.h"

namespace platform::zip {

// One member of a zip archive (a wheel, say) written out to a file of its own.
class ArchiveMember {
 public:
  // Writes `member` of `archive` to `destination`, reading at most `maximumBytes` of it: a member
  // longer than that is refused and nothing is left at the destination.
  static Result<void, ZipError> extract(const std::filesystem::path& archive, const std::string& member,
                                        const std::filesystem::path& destination, std::int64_t maximumBytes);
};

}  // namespace platform::zip
