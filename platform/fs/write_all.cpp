/*
 * Loops until nothing is left: with 4 of 10 bytes taken, the next write gets the other 6. A size
 * of zero succeeds without a call.
 */
#include "platform/fs/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace platform::fs {

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform::fs
