#pragma once

#include <filesystem>

namespace platform::fs {

// Removes a file or empty folder and ignores every failure: for temporary and staged files
// whose removal is only tidying up.
void removeQuietly(const std::filesystem::path& path) noexcept;

}  // namespace platform::fs
