#pragma once

#include <map>
#include <string>

#include "platform/system/running_apps.h"

namespace platform::system::testing {

// Running applications as a test sets them: one process per identifier.
class FakeRunningApps : public RunningApps {
 public:
  struct App {
    std::int32_t pid;
    std::string name;
  };

  std::optional<std::int32_t> firstPid(const std::string& bundleID) const override {
    auto it = apps.find(bundleID);
    if (it == apps.end()) return std::nullopt;
    return it->second.pid;
  }
  std::optional<std::string> displayName(const std::string& bundleID) const override {
    auto it = apps.find(bundleID);
    if (it == apps.end()) return std::nullopt;
    return it->second.name;
  }

  std::map<std::string, App> apps;
};

}  // namespace platform::system::testing
