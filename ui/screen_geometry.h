#pragma once

#include <QObject>

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel {

// Global screen coordinates of the desktop: origin at the top-left of the virtual screen,
// y growing downwards.
struct ScreenPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const ScreenRect&) const = default;

  double minX() const { return x; }
  double maxX() const { return x + width; }
  double minY() const { return y; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool isEmpty() const { return width <= 0 || height <= 0; }
  // Edges included.
  bool contains(ScreenPoint p) const { return p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY(); }
  // Open intersection, as rectangles that only touch do not intersect.
  bool intersects(const ScreenRect& o) const {
    if (isEmpty() || o.isEmpty()) return false;
    return minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() && o.minY() < maxY();
  }
  // The bounding rectangle of both; an empty one is left out.
  ScreenRect united(const ScreenRect& o) const;
};

// One screen. Real screens here have no notch; the notch fields are for screens that report
// one (tests describe notched screens with a fake provider).
struct ScreenInfo {
  std::uint32_t id = 0;
  ScreenRect frame;
  // Without the desktop's panels.
  ScreenRect visibleFrame;
  double safeAreaTopInset = 0;
  // The menu-bar areas left and right of a notch; none when the screen has none.
  std::optional<ScreenRect> auxiliaryTopLeft;
  std::optional<ScreenRect> auxiliaryTopRight;
  bool operator==(const ScreenInfo&) const = default;
};

// The screens and the pointer as the HUDs see them.
class ScreenProvider : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // In the system's order.
  virtual std::vector<ScreenInfo> screens() const = 0;
  virtual std::optional<ScreenInfo> mainScreen() const = 0;
  // The built-in display among the online ones, when the machine has one.
  virtual std::optional<std::uint32_t> builtinDisplayID() const { return std::nullopt; }
  // The display that `display` mirrors, when it mirrors one.
  virtual std::optional<std::uint32_t> mirroredDisplay(std::uint32_t) const { return std::nullopt; }

 Q_SIGNALS:
  // Screens added, removed or resized.
  void screensChanged();
};

// The global pointer and its button presses, delivered while at least one client has
// retained the source.
class PointerSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // None when the pointer cannot be queried.
  virtual std::optional<ScreenPoint> location() const = 0;
  virtual void retain() = 0;
  virtual void release() = 0;

 Q_SIGNALS:
  void moved();
  // A left or right button went down, anywhere.
  void pressed();
};

}  // namespace ostrel
