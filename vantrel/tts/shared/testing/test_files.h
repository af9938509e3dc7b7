#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace vantrel::testing {

// Writes `bytes` to a new or truncated file, making its folders first.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vantrel::testing
