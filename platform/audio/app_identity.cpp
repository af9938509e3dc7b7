/*
 * Turns a recording process's Linux names into a bundle identifier by scanning a fixed alias
 * table, and falls back to the raw name when nothing matches.
 */
#include "platform/audio/app_identity.h"

#include <array>
#include <utility>

namespace platform::audio {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kAliases = {{
    {"zoom", "us.zoom.xos"},
    {"us.zoom.Zoom", "us.zoom.xos"},
    {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},
    {"chromium", "org.chromium.Chromium"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"slack", "com.tinyspeck.slackmacgap"},
    {"Discord", "com.hnc.Discord"},
    {"teams-for-linux", "com.microsoft.teams2"},
    {"brave", "com.brave.Browser"},
    {"msedge", "com.microsoft.edgemac"},
}};

}  // namespace

std::optional<std::string> AppIdentity::bundleID(std::string_view linuxName) {
  for (const auto& [alias, bundle] : kAliases) {
    if (alias == linuxName) return std::string(bundle);
  }
  return std::nullopt;
}

std::string AppIdentity::bundleIDOf(const AudioInputProcess& process) {
  // All three names go through the table before a raw name is considered, so an appID of "foo"
  // with the binary "firefox" gives org.mozilla.firefox, not "foo".
  for (const std::string* name : {&process.appID, &process.binary, &process.name}) {
    if (auto bundle = bundleID(*name)) return *bundle;
  }
  for (const std::string* name : {&process.appID, &process.binary, &process.name}) {
    if (!name->empty()) return *name;
  }
  // Reached when all three names are empty, so callers must expect an empty string.
  return {};
}

}  // namespace platform::audio
