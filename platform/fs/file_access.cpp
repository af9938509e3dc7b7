/*
 * Opens a file or the folder that holds it by one of three routes, tested in order: followLinks
 * wins over within, and with neither of them the file is opened from the descriptor that
 * openFolderOf returns.
 */
#include "platform/fs/file_access.h"

#include <fcntl.h>

#include "platform/fs/confined_open.h"

namespace platform::fs {

FileDescriptor openFolderOf(const std::filesystem::path& path, const FileAccess& access) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (access.followLinks) return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!access.within.empty()) return openConfined(access.within, folder, O_RDONLY | O_DIRECTORY);
  // Only the folder's own name and the file's are kept from being links here; the folders above
  // resolve as usual. For a/b/c.json, a is opened plainly, then b from it with O_NOFOLLOW.
  const std::filesystem::path above = folder.has_parent_path() ? folder.parent_path() : ".";
  const FileDescriptor up(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!up) return {};
  const std::filesystem::path last = folder.filename().empty() ? "." : folder.filename();
  return FileDescriptor(::openat(up.get(), last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

FileDescriptor openFile(const std::filesystem::path& path, const FileAccess& access, int flags) {
  if (access.followLinks) return FileDescriptor(::open(path.c_str(), flags | O_CLOEXEC));
  if (!access.within.empty()) return openConfined(access.within, path, flags);
  const FileDescriptor folder = openFolderOf(path, access);
  if (!folder) return {};
  return FileDescriptor(::openat(folder.get(), path.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace platform::fs
