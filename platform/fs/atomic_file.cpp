#include "platform/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/fs/write_all.h"

namespace platform::fs {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }

 private:
  int fd_;
};

}  // namespace

namespace {

Result<void, FsError> replace(const std::filesystem::path& path, std::string_view bytes, bool flush) {
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(FsError::fromErrno(errno, "cannot create temporary file", path.string()));
  auto discard = [&](int err, const char* what) {
    ::unlink(pattern.c_str());
    return fail(FsError::fromErrno(err, what, path.string()));
  };
  // mkostemp creates 0600; stored records are ordinary user files.
  if (::fchmod(fd.get(), 0644) != 0) return discard(errno, "cannot set permissions");
  if (!writeAll(fd.get(), bytes.data(), bytes.size())) return discard(errno, "cannot write");
  if (flush && ::fsync(fd.get()) != 0) return discard(errno, "cannot flush");
  if (::close(fd.release()) != 0) return discard(errno, "cannot close");
  if (::rename(pattern.c_str(), path.c_str()) != 0) return discard(errno, "cannot replace");
  // Make the rename itself durable.
  if (!flush) return {};
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

Result<void, FsError> AtomicFile::write(const std::filesystem::path& path, std::string_view bytes) {
  return replace(path, bytes, true);
}

Result<void, FsError> AtomicFile::writeUnflushed(const std::filesystem::path& path, std::string_view bytes) {
  return replace(path, bytes, false);
}

Result<bool, FsError> AtomicFile::writeIfChanged(const std::filesystem::path& path, std::string_view bytes) {
  auto existing = read(path);
  if (existing && *existing == bytes) return false;
  auto written = write(path, bytes);
  if (!written) return fail(std::move(written).error());
  return true;
}

Result<std::string, FsError> AtomicFile::read(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(FsError::fromErrno(errno, "cannot open", path.string()));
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
  }
  return bytes;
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
