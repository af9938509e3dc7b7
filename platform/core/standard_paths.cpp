/*
 * Picks each base directory from its environment variable, or from a default, often below the home
 * directory. Paths are worked out anew on each call, and no directory is created or checked for
 * existence.
 */
#include "platform/core/standard_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

std::filesystem::path fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so callers need only test for an empty path.
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  // XDG says relative values are invalid and must be ignored.
  return path.is_absolute() ? path : std::filesystem::path{};
}

}  // namespace

std::filesystem::path StandardPaths::home() {
  if (auto path = fromEnvironment("HOME"); !path.empty()) return path;
  // The entry belongs to the C library and later lookups may overwrite it; the returned path holds
  // its own copy.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path StandardPaths::applicationSupport() {
  if (auto path = fromEnvironment("XDG_DATA_HOME"); !path.empty()) return path;
  return home() / ".local" / "share";
}

std::filesystem::path StandardPaths::configHome() {
  if (auto path = fromEnvironment("XDG_CONFIG_HOME"); !path.empty()) return path;
  return home() / ".config";
}

std::filesystem::path StandardPaths::cacheHome() {
  if (auto path = fromEnvironment("XDG_CACHE_HOME"); !path.empty()) return path;
  return home() / ".cache";
}

std::filesystem::path StandardPaths::temporary() {
  if (auto path = fromEnvironment("TMPDIR"); !path.empty()) return path;
  return "/tmp";
}

}  // namespace platform
