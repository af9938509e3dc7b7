#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace ostrel::testing {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Calls `visit(archive, index)` for every entry of the archive; nothing when it does not open.
template <class Visit>
void visitEntries(const std::filesystem::path& path, Visit visit) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) visit(archive, zip_uint64_t(i));
  zip_close(archive);
}

// Every entry of the archive with its bytes; none when it does not open.
inline std::map<std::string, std::string> readArchive(const std::filesystem::path& path) {
  std::map<std::string, std::string> entries;
  visitEntries(path, [&](zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    std::string bytes(stat.size, '\0');
    if (zip_file_t* file = zip_fopen_index(archive, index, 0)) {
      zip_fread(file, bytes.data(), stat.size);
      zip_fclose(file);
    }
    entries[stat.name] = bytes;
  });
  return entries;
}

// The Unix mode of every entry of the archive, as zip tools keep it; none when it does not open.
inline std::map<std::string, std::uint32_t> readModes(const std::filesystem::path& path) {
  std::map<std::string, std::uint32_t> modes;
  visitEntries(path, [&](zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    if (system == ZIP_OPSYS_UNIX) modes[zip_get_name(archive, index, 0)] = attributes >> 16;
  });
  return modes;
}

}  // namespace ostrel::testing
