/*
 * Turns a button's pressed, enabled and hovering flags into colors, paddings and opacities, and
 * keeps the pointing-hand cursor in step with hovering and activity. The look functions hold no
 * state, so equal inputs give equal looks. The cursor modifier remembers whether it has pushed,
 * and its pushes and pops depend on that flag.
 */
#include "ui/shared/button_styles.h"

#include "platform/ui/cursor_stack.h"

namespace ostrel {

namespace {

// The hovering flag stays set over a disabled button, so hover feedback has to ask for enabled as
// well.
bool hovered(ButtonState state) { return state.hovering && state.enabled; }

}  // namespace

LinkButtonLook LinkButtonStyle::look(ButtonState state) {
  LinkButtonLook look;
  look.underlined = hovered(state);
  look.foreground = state.enabled ? StyleColor::blue : StyleColor::secondary;
  look.background = hovered(state) ? StyleFill{StyleColor::primary, 0.07} : StyleFill{StyleColor::clear, 1};
  look.opacity = state.pressed ? 0.7 : 1;
  return look;
}

IconButtonLook IconButtonStyle::look(ButtonState state) const {
  IconButtonLook look;
  look.side = size;
  look.background = hovered(state) ? StyleFill{StyleColor::primary, 0.07} : StyleFill{StyleColor::clear, 1};
  // Pressed wins over disabled: pressed and disabled gives 0.7, disabled alone 0.4.
  look.opacity = state.pressed ? 0.7 : (state.enabled ? 1 : 0.4);
  return look;
}

// Unlike the other looks, disabled is tested first, so a disabled badge stays at 0.5 even when
// pressed.
double BadgeButtonStyle::opacity(ButtonState state) {
  if (!state.enabled) return 0.5;
  if (state.pressed) return 0.7;
  return state.hovering ? 0.8 : 1;
}

ChipButtonLook ChipButtonStyle::look(ButtonState state) const {
  ChipButtonLook look;
  look.font = hud ? ChipFont::subheadline : ChipFont::caption;
  look.weight = isSelected ? (hud ? ChipWeight::semibold : ChipWeight::medium) : ChipWeight::regular;
  if (hud) {
    look.foreground = {StyleColor::white, isSelected ? 1.0 : 0.5};
    look.horizontalPadding = 8;
    look.verticalPadding = 3;
  } else {
    look.foreground = {isSelected ? StyleColor::blue : StyleColor::secondary, 1};
    look.horizontalPadding = 9;
    look.verticalPadding = 4;
  }
  const bool hover = hovered(state);
  if (hud) {
    // A selected HUD chip is solid blue and ignores hover; the other three combinations brighten,
    // such as 0.12 to 0.18.
    look.fill = isSelected ? StyleFill{StyleColor::blue, 1} : StyleFill{StyleColor::white, hover ? 0.18 : 0.12};
  } else {
    look.fill = isSelected ? StyleFill{StyleColor::blue, hover ? 0.26 : 0.18}
                           : StyleFill{StyleColor::primary, hover ? 0.12 : 0.07};
  }
  look.opacity = state.pressed ? 0.7 : (state.enabled ? 1 : 0.5);
  return look;
}

void PointingHandCursorModifier::hoverChanged(bool hovering) {
  // Remembered even while inactive, so setActive can show the hand without a new hover event.
  hovering_ = hovering;
  updateCursor(hovering && isActive_);
}

void PointingHandCursorModifier::setActive(bool isActive) {
  if (isActive == isActive_) return;
  isActive_ = isActive;
  updateCursor(isActive && hovering_);
}

void PointingHandCursorModifier::disappeared() {
  if (!pushed_) return;
  // Cleared so that a later hover exit or the destructor finds nothing left to pop.
  pushed_ = false;
  cursors_.pop();
}

void PointingHandCursorModifier::updateCursor(bool wanted) {
  // Acts on changes only: a second hover enter finds wanted and pushed_ both true and pushes
  // nothing.
  if (wanted == pushed_) return;
  pushed_ = wanted;
  if (wanted) {
    cursors_.pushPointingHand();
  } else {
    cursors_.pop();
  }
}

}  // namespace ostrel
