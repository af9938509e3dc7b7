/*
 * Turns the button looks computed by the shared style code into maps and numbers that QML can
 * read, and lets QML drive the pointing-hand cursor. The look functions keep no state: QML passes
 * the button's flags in and gets a fresh result each time. The cursor item does keep state, in a
 * modifier that works on the shared cursor stack. registerButtonStyleTypes() makes both known to
 * QML.
 */
#include "ui/quick/button_style_items.h"

#include <QQmlEngine>

#include "platform/ui/cursor_stack.h"

namespace ostrel {

namespace {

QString colorName(StyleColor color) {
  switch (color) {
    case StyleColor::blue: return "blue";
    case StyleColor::primary: return "primary";
    case StyleColor::secondary: return "secondary";
    case StyleColor::white: return "white";
    case StyleColor::clear: return "clear";
  }
  // Reached only by a value outside the named ones, which then counts as clear.
  return "clear";
}

QVariantMap fill(const StyleFill& value) { return {{"color", colorName(value.color)}, {"opacity", value.opacity}}; }

}  // namespace

QVariantMap ButtonLooks::link(bool pressed, bool enabled, bool hovering) const {
  const LinkButtonLook look = LinkButtonStyle::look({pressed, enabled, hovering});
  return {{"underlined", look.underlined},
          {"foreground", colorName(look.foreground)},
          {"background", fill(look.background)},
          {"opacity", look.opacity}};
}

QVariantMap ButtonLooks::icon(double size, bool pressed, bool enabled, bool hovering) const {
  const IconButtonLook look = IconButtonStyle{size}.look({pressed, enabled, hovering});
  return {{"side", look.side}, {"background", fill(look.background)}, {"opacity", look.opacity}};
}

double ButtonLooks::badgeOpacity(bool pressed, bool enabled, bool hovering) const {
  return BadgeButtonStyle::opacity({pressed, enabled, hovering});
}

QVariantMap ButtonLooks::chip(bool selected, bool hud, bool pressed, bool enabled, bool hovering) const {
  const ChipButtonLook look = ChipButtonStyle{selected, hud}.look({pressed, enabled, hovering});
  // QML gets a numeric font weight: 600 for semibold, 500 for medium and 400 for anything else.
  return {{"subheadline", look.font == ChipFont::subheadline},
          {"weight", look.weight == ChipWeight::semibold ? 600 : look.weight == ChipWeight::medium ? 500 : 400},
          {"foreground", fill(look.foreground)},
          {"horizontalPadding", look.horizontalPadding},
          {"verticalPadding", look.verticalPadding},
          {"fill", fill(look.fill)},
          {"opacity", look.opacity}};
}

PointingHandCursorItem::PointingHandCursorItem(QObject* parent)
    : QObject(parent), modifier_(platform::ui::QtCursorStack::shared()) {}

void PointingHandCursorItem::setActive(bool value) {
  // An unchanged value ends here, so changed() is emitted for a real change and bindings do not
  // run again for nothing.
  if (value == modifier_.isActive()) return;
  modifier_.setActive(value);
  Q_EMIT changed();
}

void PointingHandCursorItem::setHovering(bool value) {
  if (value == modifier_.hovering()) return;
  modifier_.hoverChanged(value);
  Q_EMIT changed();
}

void registerButtonStyleTypes() {
  // The static's initialiser runs on the first call alone, so further calls register nothing
  // twice.
  static const bool registered = [] {
    // The engine takes ownership of the object the callback returns.
    qmlRegisterSingletonType<ButtonLooks>("Ostrel.Ui", 1, 0, "ButtonLooks",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new ButtonLooks; });
    qmlRegisterType<PointingHandCursorItem>("Ostrel.Ui", 1, 0, "PointingHandCursor");
    return true;
  }();
  (void)registered;
}

}  // namespace ostrel
