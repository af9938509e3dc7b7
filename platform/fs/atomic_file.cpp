#include "platform/fs/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/fs/file_descriptor.h"
#include "platform/fs/file_lock.h"
#include "platform/fs/write_all.h"

namespace platform::fs {

namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporarySuffixLength = 6;
constexpr std::string_view kSuffixCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string temporaryName(const std::string& name) {
  unsigned char random[kTemporarySuffixLength] = {};
  std::size_t filled = 0;
  while (filled < sizeof random) {
    const ssize_t n = ::getrandom(random + filled, sizeof random - filled, 0);
    if (n > 0) filled += std::size_t(n);
    else if (errno != EINTR) break;
  }
  std::string temporary = "." + name + std::string(kTemporaryInfix);
  for (unsigned char byte : random) temporary += kSuffixCharacters[byte % kSuffixCharacters.size()];
  return temporary;
}

Result<void, FsError> replace(const std::filesystem::path& path, std::string_view bytes, bool flush,
                              const FileAccess& access) {
  const FileDescriptor folder = openFolderOf(path, access);
  if (!folder) return fail(FsError::fromErrno(errno, "cannot open the folder", path.string()));
  const std::string name = path.filename().string();
  std::string temporary;
  FileDescriptor fd(-1);
  // The lock is taken on a descriptor of its own that only reads, so that closing it after
  // the rename is no write of the file under its final name.
  FileDescriptor lock(-1);
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    temporary = temporaryName(name);
    FileDescriptor created(
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (created.get() < 0) {
      if (errno == EEXIST) continue;
      return fail(FsError::fromErrno(errno, "cannot create temporary file", path.string()));
    }
    // Locked before anything is written: a launch that finds a temporary file unlocked takes
    // it for one a dead process left. One removed so in the moment before the lock has no
    // name any more, or the name another file; the write takes another. Where the file
    // system has no locks, the temporary files are never taken for stale ones.
    FileDescriptor reading(::openat(folder.get(), temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (reading.get() < 0) {
      if (errno == ENOENT) continue;
      const int err = errno;
      ::unlinkat(folder.get(), temporary.c_str(), 0);
      return fail(FsError::fromErrno(err, "cannot lock the temporary file", path.string()));
    }
    (void)lockExclusively(reading.get(), true);
    struct stat written {};
    struct stat locked {};
    if (::fstat(created.get(), &written) == 0 && ::fstat(reading.get(), &locked) == 0 && written.st_nlink > 0 &&
        written.st_ino == locked.st_ino && written.st_dev == locked.st_dev) {
      fd = std::move(created);
      lock = std::move(reading);
    }
  }
  if (fd.get() < 0) return fail(FsError::fromErrno(EEXIST, "cannot create temporary file", path.string()));
  auto discard = [&](int err, const char* what) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return fail(FsError::fromErrno(err, what, path.string()));
  };
  // Created 0600; stored records are ordinary user files.
  if (::fchmod(fd.get(), 0644) != 0) return discard(errno, "cannot set permissions");
  if (!writeAll(fd.get(), bytes.data(), bytes.size())) return discard(errno, "cannot write");
  if (flush && ::fsync(fd.get()) != 0) return discard(errno, "cannot flush");
  // The lock stays until the rename; the close still reports a failed write.
  if (::close(fd.release()) != 0) return discard(errno, "cannot close");
  if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
    return discard(errno, "cannot replace");
  }
  // Make the rename itself durable.
  if (flush) ::fsync(folder.get());
  return {};
}

}  // namespace

Result<void, FsError> AtomicFile::write(const std::filesystem::path& path, std::string_view bytes, Access access) {
  return replace(path, bytes, true, access);
}

Result<void, FsError> AtomicFile::writeUnflushed(const std::filesystem::path& path, std::string_view bytes,
                                                 Access access) {
  return replace(path, bytes, false, access);
}

Result<bool, FsError> AtomicFile::writeIfChanged(const std::filesystem::path& path, std::string_view bytes,
                                                 Access access) {
  auto existing = read(path, access);
  if (existing && *existing == bytes) return false;
  auto written = write(path, bytes, access);
  if (!written) return fail(std::move(written).error());
  return true;
}

Result<std::string, FsError> AtomicFile::read(const std::filesystem::path& path, Access access) {
  const FileDescriptor fd = openFile(path, access, O_RDONLY);
  if (!fd) return fail(FsError::fromErrno(errno, "cannot open", path.string()));
  auto tooLarge = [&] { return fail(FsError::fromErrno(EFBIG, "larger than any file of its kind", path.string())); };
  struct stat info {};
  if (access.maxBytes != Access{}.maxBytes && ::fstat(fd.get(), &info) == 0 &&
      std::uintmax_t(info.st_size) > access.maxBytes) {
    return tooLarge();
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(FsError::fromErrno(errno, "cannot read", path.string()));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > access.maxBytes) return tooLarge();
  }
  return bytes;
}

bool AtomicFile::isTemporaryName(std::string_view name) {
  const std::size_t tail = kTemporaryInfix.size() + kTemporarySuffixLength;
  if (name.size() < 2 + tail || name.front() != '.') return false;
  if (name.substr(name.size() - tail, kTemporaryInfix.size()) != kTemporaryInfix) return false;
  for (char c : name.substr(name.size() - kTemporarySuffixLength)) {
    if (kSuffixCharacters.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool AtomicFile::removeStaleTemporary(int folder, const char* name) {
  FileDescriptor fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  // A write under way holds the lock until its rename.
  if (!lockExclusively(fd.get(), false)) return false;
  // The name may have gone to the rename meanwhile: only the file that was opened goes.
  if (!namesOpenFile(folder, name, fd.get())) return false;
  return ::unlinkat(folder, name, 0) == 0;
}

int AtomicFile::removeStaleTemporaries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (isTemporaryName(entry->d_name) && removeStaleTemporary(::dirfd(dir), entry->d_name)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

Result<void, FsError> AtomicFile::setModificationTime(const std::filesystem::path& path, double unixSeconds) {
  double whole = std::floor(unixSeconds);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(whole);
  times[1].tv_nsec = static_cast<long>(std::llround((unixSeconds - whole) * 1e9));
  if (times[1].tv_nsec >= 1000000000L) { times[1].tv_sec += 1; times[1].tv_nsec -= 1000000000L; }
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return fail(FsError::fromErrno(errno, "cannot set modification time", path.string()));
  }
  return {};
}

}  // namespace platform::fs
