#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "meetings/mic_usage_snapshot.h"
#include "platform/core/date.h"

namespace ostrel {

// The kinds of microphone user that count as a meeting.
enum class MicUserKind { meetingApp, browser };
const char* rawValue(MicUserKind kind);

// The display name of a bundle identifier: the meeting-app table's, else the browser
// table's, else the identifier itself.
std::string micUserDisplayName(const std::string& bundleID);
std::optional<MicUserKind> micUserKind(const std::string& bundleID);

using MicUser = std::pair<std::string, MicUserKind>;

// Turns successive snapshots into the start of a period of microphone use by a counted
// application and its end once none has been seen for the release window.
struct MicUsageTracker {
  struct Started {
    MicUserKind kind;
    std::string bundleID;
    bool operator==(const Started&) const = default;
  };
  struct AllReleased {
    bool operator==(const AllReleased&) const = default;
  };
  using Event = std::variant<Started, AllReleased>;

  double releaseDebounce = 15;
  bool sessionActive = false;
  std::optional<platform::Date> releasedSince;

  bool operator==(const MicUsageTracker&) const = default;

  static std::vector<MicUser> activeUsers(const MicUsageSnapshot& snapshot, const std::set<MicUserKind>& kinds);
  // A meeting application before any browser; among one kind the smallest identifier.
  static std::optional<MicUser> preferredUser(const std::vector<MicUser>& users);
  std::vector<Event> observe(const MicUsageSnapshot& snapshot, const std::set<MicUserKind>& kinds, platform::Date now);
  void resetToIdle() {
    sessionActive = false;
    releasedSince.reset();
  }
};

}  // namespace ostrel
