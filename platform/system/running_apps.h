#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform::system {

// The user's running applications by bundle identifier: each process stands for the alias
// of its binary's base name or of its command name, else for that name itself.
class RunningApps {
 public:
  virtual ~RunningApps() = default;
  // The lowest process id that stands for the identifier.
  virtual std::optional<std::int32_t> firstPid(const std::string& bundleID) const = 0;
  // The binary's base name of that process.
  virtual std::optional<std::string> displayName(const std::string& bundleID) const = 0;

  // The current user's processes under /proc.
  static std::shared_ptr<RunningApps> system();
};

// Reads a proc tree (the real one, or a folder laid out like it) at every call; only the
// processes whose folder belongs to `uid` count.
class ProcRunningApps : public RunningApps {
 public:
  explicit ProcRunningApps(std::filesystem::path root = "/proc", uid_t uid = ::getuid());

  std::optional<std::int32_t> firstPid(const std::string& bundleID) const override;
  std::optional<std::string> displayName(const std::string& bundleID) const override;

 private:
  struct Match {
    std::int32_t pid;
    std::string name;
  };
  std::optional<Match> firstMatch(const std::string& bundleID) const;

  std::filesystem::path root_;
  uid_t uid_;
};

}  // namespace platform::system
