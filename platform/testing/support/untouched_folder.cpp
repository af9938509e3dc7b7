/*
 * Records inotify events under a test's folder and copies its contents for comparison. The order
 * of calls matters: the constructor makes the folder, the test fills it, `seal` copies the
 * contents and sets the watches, and `touches` then hands over and clears what was collected.
 * `drain` moves waiting events from the kernel into a list; `contents` calls it before and after
 * reading, so that its own reads stay out of `seen_`.
 */
#include "platform/testing/support/untouched_folder.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <utility>

namespace platform::testing {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint32_t kTouches = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;

std::string what(std::uint32_t mask) {
  std::string text;
  for (const auto& [bit, name] : std::initializer_list<std::pair<std::uint32_t, const char*>>{
           {IN_OPEN, "open"}, {IN_ACCESS, "read"}, {IN_MODIFY, "write"}, {IN_ATTRIB, "attributes"},
           {IN_CLOSE_WRITE, "closed after writing"}, {IN_CREATE, "created"}, {IN_DELETE, "removed"},
           {IN_DELETE_SELF, "removed"}, {IN_MOVED_FROM, "moved away"}, {IN_MOVED_TO, "moved in"},
           {IN_MOVE_SELF, "moved"}}) {
    if ((mask & bit) != 0) text += (text.empty() ? "" : ", ") + std::string(name);
  }
  return text;
}

}  // namespace

UntouchedFolder::UntouchedFolder(stdfs::path root) : root_(std::move(root)) {
  stdfs::create_directories(root_);
}

UntouchedFolder::~UntouchedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

void UntouchedFolder::seal() {
  // Copied while no inotify descriptor exists yet, so these reads raise no events.
  sealed_ = contents();
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  std::vector<stdfs::path> folders{root_};
  // An inotify watch covers a folder and its direct entries but nothing deeper, so subfolders need
  // their own. A watch on a link would follow it to its target.
  for (const auto& entry : stdfs::recursive_directory_iterator(root_)) {
    if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
  }
  for (const auto& folder : folders) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kTouches);
    // The prefix for event names: with root "/t/a", the folder "/t/a/b" gives "b/" and the root
    // gives "".
    if (wd >= 0) watched_[wd] = folder == root_ ? std::string() : folder.lexically_relative(root_).string() + "/";
  }
}

std::vector<std::string> UntouchedFolder::touches() {
  if (fd_ < 0) return {"the folder could not be watched"};
  drain(seen_);
  return std::exchange(seen_, {});
}

void UntouchedFolder::drain(std::vector<std::string>& seen) {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor is non-blocking: an empty queue gives -1 with EAGAIN, which ends the loop.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events vary in length: a fixed header, then `len` bytes of null-padded name.
      at += ssize_t(sizeof(inotify_event) + event->len);
      // The kernel also sends events nobody asked for, such as IN_IGNORED when a watch ends.
      if ((event->mask & kTouches) == 0) continue;
      // An event on the watched folder itself carries no name.
      const std::string name = event->len > 0 ? std::string(event->name) : std::string(".");
      seen.push_back(watched_[event->wd] + name + ": " + what(event->mask));
    }
  }
}

std::map<std::string, std::string> UntouchedFolder::contents() {
  drain(seen_);
  std::map<std::string, std::string> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(root_)) {
    const std::string name = entry.path().lexically_relative(root_).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + stdfs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    } else if (entry.is_directory()) {
      files[name + "/"] = "";
    }
  }
  std::vector<std::string> own;
  // Discards the events raised by the reads above.
  drain(own);
  return files;
}

}  // namespace platform::testing
