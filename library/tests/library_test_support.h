#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/support/temporary_directory.h"

namespace ostrel::testing {

// Every test gets its own empty data home, so the base folder is fresh and private.
class LibraryFolderTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory home;
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};

  static void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

}  // namespace ostrel::testing
