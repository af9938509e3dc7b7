#pragma once

#include <string>

namespace platform::system {

// The desktop's own handling of links.
struct Workspace {
  // Hands the link to the user's browser (xdg-open); true when the desktop took it.
  static bool openURL(const std::string& url);
};

}  // namespace platform::system
