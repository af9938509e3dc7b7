#pragma once

#include <filesystem>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"

namespace vantrel {

// The cache of synthesis models and lexicons: ~/.cache/vantrel, with the engines' model
// repositories below its folder Models. Each call creates a missing folder first.
class TtsCacheDirectory {
 public:
  TtsCacheDirectory() = delete;

  static platform::Result<std::filesystem::path, platform::fs::FsError> url();
  static platform::Result<std::filesystem::path, platform::fs::FsError> modelsDirectory();
};

}  // namespace vantrel
