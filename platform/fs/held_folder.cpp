#include "platform/fs/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/fs/file_lock.h"

namespace platform::fs {

namespace {

constexpr int kAttempts = 100;

// The files of a folder open as `folder`, then the folder itself from `parent`. What is not a
// plain file (a folder nobody made here, a link) keeps the folder, which then stays.
void removeFolder(int parent, const char* name, int folder) {
  const int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
  }
  ::closedir(dir);
  for (const auto& file : names) {
    struct stat info {};
    if (::fstatat(folder, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
      ::unlinkat(folder, file.c_str(), 0);
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

Result<HeldFolder, FsError> HeldFolder::create(const std::filesystem::path& parent, std::string_view prefix) {
  const FileDescriptor parentFolder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFolder) return fail(FsError::fromErrno(errno, "cannot open the folder", parent.string()));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string made = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(made.data()) == nullptr) return fail(FsError::fromErrno(errno, "cannot create the folder", made));
    const std::filesystem::path path(made);
    const std::string name = path.filename().string();
    // A launch that sweeps the parent in the moment before the lock may take the new folder for
    // a dead process's and remove it: then another is made.
    FileDescriptor lock(::openat(parentFolder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock) {
      if (errno == ENOENT) continue;
      const int err = errno;
      ::unlinkat(parentFolder.get(), name.c_str(), AT_REMOVEDIR);
      return fail(FsError::fromErrno(err, "cannot lock the folder", made));
    }
    // Where the file system has no locks, the folder is used unheld and never taken for stale.
    (void)lockExclusively(lock.get(), true);
    if (namesOpenFile(parentFolder.get(), name.c_str(), lock.get())) return HeldFolder(path, std::move(lock));
  }
  return fail(FsError::fromErrno(EEXIST, "cannot create the folder", parent.string()));
}

HeldFolder::~HeldFolder() {
  if (!lock_) return;
  const FileDescriptor parent(::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string name = path_.filename().string();
  if (parent && namesOpenFile(parent.get(), name.c_str(), lock_.get())) removeFolder(parent.get(), name.c_str(), lock_.get());
}

int HeldFolder::removeUnheld(const std::filesystem::path& parent, std::string_view prefix) {
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() > prefix.size() && name.starts_with(prefix)) candidates.emplace_back(name);
  }
  int removed = 0;
  const int parentFolder = ::dirfd(dir);
  for (const auto& name : candidates) {
    // A link is not opened through; another user's folder does not open for this one.
    const FileDescriptor folder(
        ::openat(parentFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!folder) continue;
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (!lockExclusively(folder.get(), false)) continue;
    if (!namesOpenFile(parentFolder, name.c_str(), folder.get())) continue;
    removeFolder(parentFolder, name.c_str(), folder.get());
    struct stat gone {};
    if (::fstatat(parentFolder, name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace platform::fs
