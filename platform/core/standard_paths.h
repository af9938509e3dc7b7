#pragma once

#include <filesystem>

namespace platform {

// The XDG locations, computed without Qt so that the speech package can use them too.
class StandardPaths {
 public:
  static std::filesystem::path home();
  // $XDG_DATA_HOME or ~/.local/share: where application data lives.
  static std::filesystem::path applicationSupport();
  // $XDG_CONFIG_HOME or ~/.config.
  static std::filesystem::path configHome();
  // $XDG_CACHE_HOME or ~/.cache.
  static std::filesystem::path cacheHome();
  // $TMPDIR or /tmp.
  static std::filesystem::path temporary();
};

}  // namespace platform
