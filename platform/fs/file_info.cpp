/*
 * Fills a FileInfo from one statx call and works out a volume's free space from statvfs.
 */
#include "platform/fs/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace platform::fs {

Result<FileInfo, FsError> FileInfo::of(const std::filesystem::path& path) { return at(AT_FDCWD, path); }

Result<FileInfo, FsError> FileInfo::at(int folder, const std::filesystem::path& path) {
  FileInfo info;
  // Taken from the name alone, so it is set for a missing path too.
  info.isHidden = path.filename().string().starts_with(".");
  struct statx st {};
  if (::statx(folder, path.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    // A missing path is a successful result with exists false; other errors fail.
    if (errno == ENOENT || errno == ENOTDIR) return info;
    return fail(FsError::fromErrno(errno, "cannot read attributes", path.string()));
  }
  info.exists = true;
  info.isRegularFile = S_ISREG(st.stx_mode);
  info.isDirectory = S_ISDIR(st.stx_mode);
  info.isSymbolicLink = S_ISLNK(st.stx_mode);
  info.size = st.stx_size;
  // stx_blocks counts units of 512 bytes whatever the file system's block size: 24 of them make
  // 12288 bytes.
  info.allocatedSize = static_cast<unsigned long long>(st.stx_blocks) * 512ULL;
  info.linkCount = st.stx_nlink;
  info.modificationTime = static_cast<double>(st.stx_mtime.tv_sec) + st.stx_mtime.tv_nsec / 1e9;
  // The kernel leaves this bit out when it has no birth time to give; creationDate then stays
  // empty.
  if (st.stx_mask & STATX_BTIME) {
    info.creationDate = Date::fromUnixSeconds(static_cast<double>(st.stx_btime.tv_sec) +
                                              st.stx_btime.tv_nsec / 1e9);
  }
  info.identity = {makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)};
  return info;
}

Result<unsigned long long, FsError> importantUsageBytes(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) {
    return fail(FsError::fromErrno(errno, "cannot read volume capacity", path.string()));
  }
  // f_bavail counts units of f_frsize, not f_bsize, and leaves out blocks reserved for privileged
  // users.
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
}

}  // namespace platform::fs
