/*
 * Turns snapshots of microphone use into at most one event each. Two tables classify a bundle
 * identifier as meeting application or browser; observe() keeps the wanted kinds, picks one user
 * and drives a session by whether there is one. releasedSince is set only while an active session
 * sees no counted user. The end is noticed only inside a call, so observe() has to be called
 * repeatedly even when nothing changes.
 */
#include "meetings/mic_usage_tracker.h"

#include <map>

namespace ostrel {

namespace {

// The keys decide the classification as well as the name, and they match exactly, including case.
// Several identifiers may share one display name.
const std::map<std::string, std::string>& meetingAppDisplayNames() {
  static const std::map<std::string, std::string> table = {
      {"us.zoom.xos", "Zoom"},
      {"com.microsoft.teams2", "Microsoft Teams"},
      {"com.microsoft.teams", "Microsoft Teams"},
      {"com.tinyspeck.slackmacgap", "Slack"},
      {"com.hnc.Discord", "Discord"},
      {"com.cisco.webexmeetingsapp", "Webex"},
      {"Cisco-Systems.Spark", "Webex"},
      {"com.apple.FaceTime", "FaceTime"},
  };
  return table;
}

// Chromium is added for this platform, where it is the usual browser.
const std::map<std::string, std::string>& browserDisplayNames() {
  static const std::map<std::string, std::string> table = {
      {"com.google.Chrome", "Google Chrome"},
      {"com.google.Chrome.beta", "Google Chrome"},
      {"com.google.Chrome.canary", "Google Chrome"},
      {"com.google.Chrome.dev", "Google Chrome"},
      {"com.apple.Safari", "Safari"},
      {"com.apple.SafariTechnologyPreview", "Safari Technology Preview"},
      {"company.thebrowser.Browser", "Arc"},
      {"com.microsoft.edgemac", "Microsoft Edge"},
      {"org.mozilla.firefox", "Firefox"},
      {"com.brave.Browser", "Brave"},
      {"com.vivaldi.Vivaldi", "Vivaldi"},
      {"org.chromium.Chromium", "Chromium"},
  };
  return table;
}

}  // namespace

const char* rawValue(MicUserKind kind) { return kind == MicUserKind::meetingApp ? "meetingApp" : "browser"; }

std::optional<MicUserKind> micUserKind(const std::string& bundleID) {
  if (meetingAppDisplayNames().contains(bundleID)) return MicUserKind::meetingApp;
  if (browserDisplayNames().contains(bundleID)) return MicUserKind::browser;
  return std::nullopt;
}

std::string micUserDisplayName(const std::string& bundleID) {
  if (auto found = meetingAppDisplayNames().find(bundleID); found != meetingAppDisplayNames().end()) return found->second;
  if (auto found = browserDisplayNames().find(bundleID); found != browserDisplayNames().end()) return found->second;
  return bundleID;
}

std::vector<MicUser> MicUsageTracker::activeUsers(const MicUsageSnapshot& snapshot, const std::set<MicUserKind>& kinds) {
  std::vector<MicUser> users;
  for (const auto& bundleID : snapshot.activeBundleIDs) {
    const auto kind = micUserKind(bundleID);
    if (kind && kinds.contains(*kind)) users.emplace_back(bundleID, *kind);
  }
  return users;
}

std::optional<MicUser> MicUsageTracker::preferredUser(const std::vector<MicUser>& users) {
  std::optional<MicUser> best;
  for (const auto& user : users) {
    // A browser never displaces a meeting application: the first test needs a meeting application
    // and the second needs equal kinds. From com.google.Chrome, us.zoom.xos and
    // com.tinyspeck.slackmacgap the result is the last, the smaller of the two meeting
    // identifiers.
    if (!best || (user.second == MicUserKind::meetingApp && best->second != MicUserKind::meetingApp) ||
        (user.second == best->second && user.first < best->first)) {
      best = user;
    }
  }
  return best;
}

std::vector<MicUsageTracker::Event> MicUsageTracker::observe(const MicUsageSnapshot& snapshot,
                                                             const std::set<MicUserKind>& kinds, platform::Date now) {
  const auto preferred = preferredUser(activeUsers(snapshot, kinds));
  if (preferred) {
    // Any counted user cancels a pending release, so a short gap does not split the session. A
    // change from one application to another inside a session gives no event either.
    releasedSince.reset();
    if (sessionActive) return {};
    sessionActive = true;
    return {Started{preferred->second, preferred->first}};
  }
  if (!sessionActive) return {};
  // The first snapshot without a user only starts the clock. With the default window, a release
  // first seen at 100 s gives nothing at 114 s and AllReleased at 115 s.
  if (!releasedSince) {
    releasedSince = now;
    return {};
  }
  if (now.secondsSince(*releasedSince) >= releaseDebounce) {
    // Returning to idle here makes the next counted user raise a new Started and keeps AllReleased
    // from being repeated.
    resetToIdle();
    return {AllReleased{}};
  }
  return {};
}

}  // namespace ostrel
