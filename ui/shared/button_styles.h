#pragma once

namespace platform::ui {
class CursorStack;
}

namespace ostrel {

// The looks of the small buttons of every window, as functions of the button's state. The
// QML components under ui/qml/ draw what these return.
enum class StyleColor { blue, primary, secondary, white, clear };

struct StyleFill {
  StyleColor color = StyleColor::clear;
  double opacity = 1;
  bool operator==(const StyleFill&) const = default;
};

struct ButtonState {
  bool pressed = false;
  bool enabled = true;
  bool hovering = false;  // follows the pointer whether enabled or not
};

struct LinkButtonLook {
  bool underlined = false;
  StyleColor foreground = StyleColor::blue;
  StyleFill background;
  double opacity = 1;
  bool operator==(const LinkButtonLook&) const = default;
};

struct IconButtonLook {
  double side = 0;
  StyleFill background;
  double opacity = 1;
  bool operator==(const IconButtonLook&) const = default;
};

enum class ChipFont { subheadline, caption };
enum class ChipWeight { regular, medium, semibold };

struct ChipButtonLook {
  ChipFont font = ChipFont::caption;
  ChipWeight weight = ChipWeight::regular;
  StyleFill foreground;
  double horizontalPadding = 0;
  double verticalPadding = 0;
  StyleFill fill;
  double opacity = 1;
  bool operator==(const ChipButtonLook&) const = default;
};

struct LinkButtonStyle {
  static constexpr double kHorizontalPadding = 4;
  static constexpr double kMinimumHeight = 20;
  static constexpr double kCornerRadius = 4;
  static LinkButtonLook look(ButtonState state);
};

struct IconButtonStyle {
  double size = 28;
  static constexpr double kCornerRadius = 6;
  IconButtonLook look(ButtonState state) const;
};

struct BadgeButtonStyle {
  static double opacity(ButtonState state);
};

struct ChipButtonStyle {
  bool isSelected = false;
  bool hud = false;
  ChipButtonLook look(ButtonState state) const;
};

// Shows the pointing hand while the pointer rests on an active button. Every push is
// matched by exactly one pop of the same instance.
class PointingHandCursorModifier {
 public:
  explicit PointingHandCursorModifier(platform::ui::CursorStack& cursors, bool isActive = true)
      : cursors_(cursors), isActive_(isActive) {}
  PointingHandCursorModifier(const PointingHandCursorModifier&) = delete;
  PointingHandCursorModifier& operator=(const PointingHandCursorModifier&) = delete;
  // A modifier that goes away pops what it pushed.
  ~PointingHandCursorModifier() { disappeared(); }

  bool hovering() const { return hovering_; }
  bool isActive() const { return isActive_; }
  bool pushed() const { return pushed_; }

  void hoverChanged(bool hovering);
  void setActive(bool isActive);
  void disappeared();

 private:
  void updateCursor(bool wanted);

  platform::ui::CursorStack& cursors_;
  bool isActive_;
  bool hovering_ = false;
  bool pushed_ = false;
};

}  // namespace ostrel
