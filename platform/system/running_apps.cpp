#include "platform/system/running_apps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/audio/app_identity.h"

namespace platform::system {
namespace {

std::optional<std::int32_t> pidOf(const std::string& name) {
  std::int32_t pid = 0;
  const char* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(name.data(), end, pid);
  if (ec != std::errc() || ptr != end || pid <= 0) return std::nullopt;
  return pid;
}

std::string baseNameOfExe(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(folder / "exe", ec);
  if (ec) return {};
  std::string name = target.filename().string();
  // A binary replaced on disk while it runs reads "<path> (deleted)".
  static const std::string deleted = " (deleted)";
  if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
    name.resize(name.size() - deleted.size());
  }
  return name;
}

std::string commandName(const std::filesystem::path& folder) {
  std::ifstream in(folder / "comm");
  std::string line;
  std::getline(in, line);
  return line;
}

bool standsFor(const std::string& name, const std::string& bundleID) {
  if (name.empty()) return false;
  if (auto alias = audio::AppIdentity::bundleID(name)) return *alias == bundleID;
  return name == bundleID;
}

}  // namespace

std::shared_ptr<RunningApps> RunningApps::system() { return std::make_shared<ProcRunningApps>(); }

ProcRunningApps::ProcRunningApps(std::filesystem::path root, uid_t uid) : root_(std::move(root)), uid_(uid) {}

std::optional<ProcRunningApps::Match> ProcRunningApps::firstMatch(const std::string& bundleID) const {
  std::optional<Match> best;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = pidOf(it->path().filename().string());
    if (!pid || (best && *pid >= best->pid)) continue;
    struct stat info {};
    if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != uid_) continue;
    std::string exe = baseNameOfExe(it->path());
    if (standsFor(exe, bundleID)) {
      best = Match{*pid, exe};
      continue;
    }
    std::string comm = commandName(it->path());
    if (standsFor(comm, bundleID)) best = Match{*pid, exe.empty() ? comm : exe};
  }
  return best;
}

std::optional<std::int32_t> ProcRunningApps::firstPid(const std::string& bundleID) const {
  if (auto match = firstMatch(bundleID)) return match->pid;
  return std::nullopt;
}

std::optional<std::string> ProcRunningApps::displayName(const std::string& bundleID) const {
  if (auto match = firstMatch(bundleID)) return match->name;
  return std::nullopt;
}

}  // namespace platform::system
