/*
 * Sets and clears a file's immutable attribute through its inode flags, once on construction and
 * once on release or destruction.
 */
#include "platform/testing/support/immutable_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::testing {
namespace {

bool changeFlag(const std::filesystem::path& path, bool set, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // The flags are written back as a whole, so the others read above must be kept.
    flags = set ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // Built before the close below, which could change errno.
  if (!ok) reason = std::string("the immutable attribute cannot be set here: ") + std::strerror(errno);
  ::close(fd);
  return ok;
}

}  // namespace

ImmutableFile::ImmutableFile(std::filesystem::path path) : path_(std::move(path)) {
  active_ = changeFlag(path_, true, reason_);
}

ImmutableFile::~ImmutableFile() { release(); }

void ImmutableFile::release() {
  // Makes a second release harmless, and leaves a file alone whose attribute was not set.
  if (!active_) return;
  std::string ignored;
  changeFlag(path_, false, ignored);
  active_ = false;
}

}  // namespace platform::testing
