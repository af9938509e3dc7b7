#pragma once

#include <optional>
#include <vector>

#include "ui/screen_geometry.h"

namespace platform {
class DefaultsStore;
}

namespace ostrel {

class HudRecorder;

// The sizes of the notch band, in points.
struct BandLayout {
  double collapsedWidth = 313;
  double expandedWidth = 420;
  double gap = 185;
  double barHeight = 32;
  double expandedHeight = 132;
  bool operator==(const BandLayout&) const = default;
};

// The rows that the expanded area holds besides the fixed ones.
struct NotchRows {
  bool countdown = false;
  bool continuation = false;
  bool split = false;
  bool meetMute = false;
  static NotchRows of(const HudRecorder& recorder);
};

struct NotchGeometry {
  ScreenRect compact;
  ScreenRect expanded;
  bool operator==(const NotchGeometry&) const = default;
};

struct NotchLayoutResult {
  BandLayout layout;
  NotchGeometry geometry;
};

namespace NotchScreens {

inline constexpr const char* kMachineHasNotchKey = "machineHasNotch";
inline constexpr const char* kMeasuredNotchWidthKey = "measuredNotchWidth";

std::optional<ScreenInfo> screenWithTopInset(const ScreenProvider& screens);
// The screen that hosts the notch HUD.
std::optional<ScreenInfo> notchedScreen(const ScreenProvider& screens);
// Whether a notched screen is present; records the machine's notch and its width.
bool measureNotch(const ScreenProvider& screens, platform::DefaultsStore& defaults);
NotchLayoutResult computeGeometry(const ScreenInfo& screen, double measuredNotchWidth, const NotchRows& rows);

}  // namespace NotchScreens

// The band's outline: the top corners flare outwards into the edge above, the bottom ones
// are rounded.
struct NotchShapeRadii {
  double top = 0;
  double bottom = 0;
  bool operator==(const NotchShapeRadii&) const = default;
};
NotchShapeRadii notchShapeRadii(const ScreenRect& rect, double topCornerRadius, double bottomCornerRadius);
// The outline as a polygon (curves flattened), in the coordinates of `rect`.
std::vector<ScreenPoint> notchPanelShape(const ScreenRect& rect, double topCornerRadius, double bottomCornerRadius);
// Non-zero winding test of a polygon.
bool polygonContains(const std::vector<ScreenPoint>& polygon, ScreenPoint point);
// The band's hit outline inside the panel's bounds (origin top-left).
std::vector<ScreenPoint> bandHitPath(const BandLayout& layout, bool expanded, const ScreenRect& bounds);

}  // namespace ostrel
