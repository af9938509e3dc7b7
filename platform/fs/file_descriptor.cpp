#include "platform/fs/file_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace platform::fs {

FileDescriptor::~FileDescriptor() {
  // A close never changes what a caller that failed reads from errno.
  const int saved = errno;
  if (fd_ >= 0) ::close(fd_);
  errno = saved;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    const int saved = errno;
    if (fd_ >= 0) ::close(fd_);
    errno = saved;
    fd_ = other.release();
  }
  return *this;
}

}  // namespace platform::fs
