#include "ui/notch_geometry.h"

#include <algorithm>
#include <cmath>

#include "platform/settings/defaults_store.h"
#include "ui/hud_recorder.h"

namespace ostrel {

NotchRows NotchRows::of(const HudRecorder& recorder) {
  NotchRows rows;
  rows.countdown = recorder.meetLeaveCountdown().has_value();
  rows.continuation = recorder.continuationPending();
  rows.split = recorder.splitSuggestion().has_value() && !rows.countdown;
  rows.meetMute = recorder.meetMutePrompt().has_value() && !rows.countdown;
  return rows;
}

namespace NotchScreens {

namespace {

ScreenRect orZero(const std::optional<ScreenRect>& r) { return r.value_or(ScreenRect{}); }

}  // namespace

std::optional<ScreenInfo> screenWithTopInset(const ScreenProvider& screens) {
  for (const auto& s : screens.screens()) {
    if (s.safeAreaTopInset > 0) return s;
  }
  return std::nullopt;
}

std::optional<ScreenInfo> notchedScreen(const ScreenProvider& screens) {
  if (auto s = screenWithTopInset(screens)) return s;
  auto builtin = screens.builtinDisplayID();
  if (!builtin) return std::nullopt;
  auto all = screens.screens();
  for (const auto& s : all) {
    if (s.id == *builtin) return s;
  }
  if (auto mirrored = screens.mirroredDisplay(*builtin); mirrored && *mirrored != 0) {
    for (const auto& s : all) {
      if (s.id == *mirrored) return s;
    }
  }
  return screens.mainScreen();
}

bool measureNotch(const ScreenProvider& screens, platform::DefaultsStore& defaults) {
  if (auto s = screenWithTopInset(screens)) {
    defaults.setBool(kMachineHasNotchKey, true);
    double width = orZero(s->auxiliaryTopRight).minX() - orZero(s->auxiliaryTopLeft).maxX();
    if (width > 0) defaults.setDouble(kMeasuredNotchWidthKey, width);
    return true;
  }
  return screens.builtinDisplayID().has_value() && defaults.boolForKey(kMachineHasNotchKey);
}

NotchLayoutResult computeGeometry(const ScreenInfo& screen, double measuredNotchWidth, const NotchRows& rows) {
  const ScreenRect& frame = screen.frame;
  ScreenRect left = orZero(screen.auxiliaryTopLeft);
  ScreenRect right = orZero(screen.auxiliaryTopRight);
  double bar = left.height > 0 ? left.height : screen.visibleFrame.minY() - frame.minY();
  double spanStart = 0;
  double spanEnd = 0;
  if (left.width > 0 && right.width > 0) {
    spanStart = left.maxX();
    spanEnd = right.minX();
  } else {
    double half = measuredNotchWidth > 0 ? measuredNotchWidth / 2 : 100;
    spanStart = frame.midX() - half;
    spanEnd = frame.midX() + half;
  }
  double notch = std::max(0.0, spanEnd - spanStart);
  double barRounded = std::round(bar);
  double expandedHeight = barRounded + 100 + (rows.countdown ? 38 : 0) + (rows.continuation ? 28 : 0) +
                          (rows.split ? 34 : 0) + (rows.meetMute ? 34 : 0);
  double expandedWidth = std::max(notch + 220, 420.0);
  double collapsedWidth = std::min(notch + 128, expandedWidth);
  NotchLayoutResult result;
  result.layout = {collapsedWidth, expandedWidth, notch, barRounded, expandedHeight};
  double top = frame.minY();
  double middle = (spanStart + spanEnd) / 2;
  result.geometry.compact = {std::round(middle - collapsedWidth / 2), top, collapsedWidth, barRounded};
  double h = std::round(expandedHeight);
  result.geometry.expanded = {std::round(middle - expandedWidth / 2), top, expandedWidth, h};
  return result;
}

}  // namespace NotchScreens

NotchShapeRadii notchShapeRadii(const ScreenRect& rect, double topCornerRadius, double bottomCornerRadius) {
  double t = std::min({rect.width / 2, rect.height / 2, topCornerRadius});
  double w = std::max(0.0, (rect.width - 2 * t) / 2);
  double h = rect.height - t;
  double b = std::max(0.0, std::min({w, bottomCornerRadius, h}));
  return {t, b};
}

namespace {

void quadTo(std::vector<ScreenPoint>& out, ScreenPoint control, ScreenPoint end) {
  ScreenPoint start = out.back();
  constexpr int kSteps = 8;
  for (int i = 1; i <= kSteps; ++i) {
    double s = static_cast<double>(i) / kSteps;
    double a = (1 - s) * (1 - s);
    double b = 2 * (1 - s) * s;
    double c = s * s;
    out.push_back({a * start.x + b * control.x + c * end.x, a * start.y + b * control.y + c * end.y});
  }
}

}  // namespace

std::vector<ScreenPoint> notchPanelShape(const ScreenRect& rect, double topCornerRadius, double bottomCornerRadius) {
  auto [t, b] = notchShapeRadii(rect, topCornerRadius, bottomCornerRadius);
  const double x0 = rect.minX(), x1 = rect.maxX(), y0 = rect.minY(), y1 = rect.maxY();
  std::vector<ScreenPoint> p{{x0, y0}, {x1, y0}};
  quadTo(p, {x1 - t, y0}, {x1 - t, y0 + t});
  p.push_back({x1 - t, y1 - b});
  quadTo(p, {x1 - t, y1}, {x1 - t - b, y1});
  p.push_back({x0 + t + b, y1});
  quadTo(p, {x0 + t, y1}, {x0 + t, y1 - b});
  p.push_back({x0 + t, y0 + t});
  quadTo(p, {x0 + t, y0}, {x0, y0});
  return p;
}

bool polygonContains(const std::vector<ScreenPoint>& polygon, ScreenPoint point) {
  int winding = 0;
  const size_t n = polygon.size();
  for (size_t i = 0; i < n; ++i) {
    ScreenPoint a = polygon[i];
    ScreenPoint b = polygon[(i + 1) % n];
    double cross = (b.x - a.x) * (point.y - a.y) - (point.x - a.x) * (b.y - a.y);
    if (a.y <= point.y) {
      if (b.y > point.y && cross > 0) ++winding;
    } else if (b.y <= point.y && cross < 0) {
      --winding;
    }
  }
  return winding != 0;
}

std::vector<ScreenPoint> bandHitPath(const BandLayout& layout, bool expanded, const ScreenRect& bounds) {
  double w = expanded ? layout.expandedWidth : layout.collapsedWidth;
  double h = expanded ? layout.expandedHeight : layout.barHeight;
  ScreenRect rect{bounds.midX() - w / 2, bounds.minY(), w, h};
  return notchPanelShape(rect, 10, expanded ? 22 : 10);
}

}  // namespace ostrel
