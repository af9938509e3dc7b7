#include "platform/fs/confined_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::fs {
namespace {

// The path below `root`, without "." parts; nothing when it is not below it.
std::optional<std::filesystem::path> below(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

}  // namespace

FileDescriptor openConfinedAt(int folder, const std::filesystem::path& relative, int flags) {
  if (relative.is_absolute()) {
    errno = EXDEV;
    return {};
  }
  const std::string name = relative.empty() ? std::string(".") : relative.string();
  open_how how{};
  how.flags = std::uint64_t(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // openat2 (Linux 5.6) resolves the whole path at once with these rules, so that no step of it
  // can be swapped for a link between the checks.
  const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  return FileDescriptor(fd >= 0 ? int(fd) : -1);
}

FileDescriptor openConfined(const std::filesystem::path& root, const std::filesystem::path& path, int flags) {
  const auto relative = below(root, path);
  if (!relative) {
    errno = EXDEV;
    return {};
  }
  const FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return {};
  return openConfinedAt(folder.get(), *relative, flags);
}

std::filesystem::path descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace platform::fs
