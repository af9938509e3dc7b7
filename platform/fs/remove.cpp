/*
 * Removes a path through the error_code overload, which reports failure without throwing.
 */
#include "platform/fs/remove.h"

namespace platform::fs {

void removeQuietly(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace platform::fs
