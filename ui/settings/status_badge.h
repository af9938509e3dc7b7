#pragma once

#include <QVariantMap>

#include <string>
#include <string_view>

namespace ostrel {

// The capsule label every screen shows a state with: its creator decides everything, the
// badge only draws it.
struct StatusBadge {
  enum class Tone { neutral, info, active, warning, danger };
  enum class Size { regular, compact };

  std::string text;
  Tone tone = Tone::neutral;
  Size size = Size::regular;
  bool showsProgress = false;

  bool operator==(const StatusBadge&) const = default;

  static std::string_view toneName(Tone tone);
  static std::string_view sizeName(Size size);
  // The QML StatusBadge's properties: text, tone, size, showsProgress.
  QVariantMap toVariant() const;
};

}  // namespace ostrel
