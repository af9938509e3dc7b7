#pragma once

#include <map>

#include "ui/screen_geometry.h"

namespace ostrel::testing {

// Screens the test describes, notched or not, and a pointer it moves by hand.
class FakeScreenProvider : public ScreenProvider {
 public:
  std::vector<ScreenInfo> screens_;
  // Index into screens_; none for no main screen.
  std::optional<size_t> main_ = 0;
  std::optional<std::uint32_t> builtin_;
  std::map<std::uint32_t, std::uint32_t> mirrors_;

  std::vector<ScreenInfo> screens() const override { return screens_; }
  std::optional<ScreenInfo> mainScreen() const override {
    if (!main_ || *main_ >= screens_.size()) return std::nullopt;
    return screens_[*main_];
  }
  std::optional<std::uint32_t> builtinDisplayID() const override { return builtin_; }
  std::optional<std::uint32_t> mirroredDisplay(std::uint32_t d) const override {
    auto it = mirrors_.find(d);
    if (it == mirrors_.end()) return std::nullopt;
    return it->second;
  }
  void setScreens(std::vector<ScreenInfo> s) {
    screens_ = std::move(s);
    Q_EMIT screensChanged();
  }

  // A plain screen with a top panel of `bar` points.
  static ScreenInfo plain(std::uint32_t id, ScreenRect frame, double bar = 32) {
    ScreenInfo s;
    s.id = id;
    s.frame = frame;
    s.visibleFrame = {frame.x, frame.y + bar, frame.width, frame.height - bar};
    return s;
  }
  // A screen with a notch `notch` wide centred at the top and a menu bar `bar` high.
  static ScreenInfo notched(std::uint32_t id, ScreenRect frame, double notch, double bar = 32) {
    ScreenInfo s = plain(id, frame, bar);
    s.safeAreaTopInset = bar;
    double left = frame.midX() - notch / 2;
    s.auxiliaryTopLeft = ScreenRect{frame.x, frame.y, left - frame.x, bar};
    s.auxiliaryTopRight = ScreenRect{left + notch, frame.y, frame.maxX() - (left + notch), bar};
    return s;
  }
};

class FakePointerSource : public PointerSource {
 public:
  std::optional<ScreenPoint> location_ = ScreenPoint{-1000, -1000};
  int retained = 0;

  std::optional<ScreenPoint> location() const override { return location_; }
  void retain() override { ++retained; }
  void release() override { --retained; }

  void moveTo(double x, double y) {
    location_ = ScreenPoint{x, y};
    if (retained > 0) Q_EMIT moved();
  }
  void press() {
    if (retained > 0) Q_EMIT pressed();
  }
};

}  // namespace ostrel::testing
