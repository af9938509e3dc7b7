/*
 * Checks the button looks against tables of states and the cursor modifier against a stack that
 * only counts. The cursor test walks one modifier through hovering, activation and disappearance
 * and compares the counts after each stage. The look tests compare doubles exactly, which works
 * because the styles return the same literals without arithmetic.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/cursor_stack.h"
#include "ui/shared/button_styles.h"

namespace ostrel {
namespace {

// Stands in for the real cursor stack and changes no cursor. Separate counters reveal a surplus
// push and pop pair that the depth alone would hide.
struct CountingCursors : platform::ui::CursorStack {
  int pushes = 0;
  int pops = 0;
  int depth() const { return pushes - pops; }
  void pushPointingHand() override { ++pushes; }
  void pop() override { ++pops; }
};

TEST(PointingHandCursor, ShowsOnlyOverAnActiveButtonAndPairsEveryPushWithOnePop) {
  // Declared outside the inner scope because the modifier keeps a reference to it and may still
  // pop from its destructor.
  CountingCursors cursors;
  {
    PointingHandCursorModifier modifier(cursors, /*isActive=*/false);
    // The hover is remembered although nothing is pushed; the setActive call below relies on that.
    modifier.hoverChanged(true);
    EXPECT_TRUE(modifier.hovering());
    EXPECT_EQ(cursors.pushes, 0) << "a disabled button shows no pointing hand";
    modifier.setActive(true);
    EXPECT_EQ(cursors.depth(), 1) << "enabled under the pointer: at once";
    modifier.hoverChanged(true);
    modifier.hoverChanged(true);
    EXPECT_EQ(cursors.pushes, 1) << "repeated hover-enters push once";
    modifier.setActive(false);
    EXPECT_EQ(cursors.depth(), 0) << "disabled while showing: popped at once";
    modifier.setActive(true);
    EXPECT_EQ(cursors.depth(), 1);
    // The second pop; the first came from setActive(false) above.
    modifier.disappeared();
    EXPECT_EQ(cursors.depth(), 0);
    // The modifier is still alive here, so this takes the normal hover path and must find its push
    // already undone.
    modifier.hoverChanged(false);
    EXPECT_EQ(cursors.pops, 2) << "a hover-exit after the disappearance pops nothing";
  }
  // Repeated after the scope has closed: the destructor calls disappeared again and must not add a
  // third pop.
  EXPECT_EQ(cursors.pops, 2);

  // A fresh counter for the other way out: here the destructor itself has to make the one pop,
  // with no hover exit or disappeared call before it.
  CountingCursors removed;
  {
    PointingHandCursorModifier row(removed);
    row.hoverChanged(true);
  }
  EXPECT_EQ(removed.pushes, 1);
  EXPECT_EQ(removed.pops, 1) << "a hovered button that goes away pops exactly once";
}

// The row that is pressed and disabled tells the two orders apart: link, icon and chip give 0.7,
// the badge 0.5. A disabled link that is not pressed stays at 1, since it shows its state by color
// instead.
TEST(ButtonStyles, OpacityTestsPressedFirstExceptForBadgesWhichTestEnabledFirst) {
  struct Case {
    ButtonState state;
    double link, icon, badge, chip;
  };
  const Case cases[] = {
      {{.pressed = false, .enabled = true, .hovering = false}, 1, 1, 1, 1},
      {{.pressed = false, .enabled = true, .hovering = true}, 1, 1, 0.8, 1},
      {{.pressed = true, .enabled = true, .hovering = true}, 0.7, 0.7, 0.7, 0.7},
      {{.pressed = false, .enabled = false, .hovering = false}, 1, 0.4, 0.5, 0.5},
      {{.pressed = true, .enabled = false, .hovering = true}, 0.7, 0.7, 0.5, 0.7},
      {{.pressed = false, .enabled = false, .hovering = true}, 1, 0.4, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    // Prints the three flags when a row fails, so 101 means pressed, disabled and hovering.
    SCOPED_TRACE(testing::Message() << c.state.pressed << c.state.enabled << c.state.hovering);
    EXPECT_EQ(LinkButtonStyle::look(c.state).opacity, c.link);
    EXPECT_EQ((IconButtonStyle{28}.look(c.state).opacity), c.icon);
    EXPECT_EQ(BadgeButtonStyle::opacity(c.state), c.badge);
    EXPECT_EQ((ChipButtonStyle{}.look(c.state).opacity), c.chip);
  }
}

TEST(ButtonStyles, HoverFeedbackNeedsAnEnabledButton) {
  // Pressed is left at its default of false, so the two states differ only in enabled.
  const ButtonState hoveredDisabled{.enabled = false, .hovering = true};
  const ButtonState hovered{.enabled = true, .hovering = true};
  EXPECT_FALSE(LinkButtonStyle::look(hoveredDisabled).underlined);
  EXPECT_EQ(LinkButtonStyle::look(hoveredDisabled).foreground, StyleColor::secondary);
  EXPECT_EQ(LinkButtonStyle::look(hoveredDisabled).background.color, StyleColor::clear);
  EXPECT_TRUE(LinkButtonStyle::look(hovered).underlined);
  EXPECT_EQ(LinkButtonStyle::look(hovered).background, (StyleFill{StyleColor::primary, 0.07}));

  const IconButtonLook icon = IconButtonStyle{28}.look(hovered);
  EXPECT_EQ(icon.side, 28);
  EXPECT_EQ(icon.background, (StyleFill{StyleColor::primary, 0.07}));
  EXPECT_EQ((IconButtonStyle{28}.look(hoveredDisabled).background.color), StyleColor::clear);
}

// Rows without hud brighten on hover whether selected or not. With hud only the unselected chip
// does, and the selected one is a full blue.
TEST(ButtonStyles, ChipFillFollowsSelectionHoverAndVariant) {
  struct Case {
    bool selected, hud, enabled, hovering;
    StyleFill fill;
  };
  const Case cases[] = {
      {false, false, true, false, {StyleColor::primary, 0.07}},
      {false, false, true, true, {StyleColor::primary, 0.12}},
      {true, false, true, false, {StyleColor::blue, 0.18}},
      {true, false, true, true, {StyleColor::blue, 0.26}},
      {true, false, false, true, {StyleColor::blue, 0.18}},  // disabled under the pointer: no hover column
      {false, true, true, false, {StyleColor::white, 0.12}},
      {false, true, true, true, {StyleColor::white, 0.18}},
      {true, true, true, true, {StyleColor::blue, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selected << c.hud << c.enabled << c.hovering);
    const ButtonState state{.enabled = c.enabled, .hovering = c.hovering};
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((ChipButtonStyle{c.selected, c.hud}.look(state).fill), c.fill);
  }
  // A default state is enabled and at rest, so these looks depend on selection and variant alone.
  const ChipButtonLook hud = ChipButtonStyle{true, true}.look(ButtonState{});
  EXPECT_EQ(hud.font, ChipFont::subheadline);
  EXPECT_EQ(hud.weight, ChipWeight::semibold);
  EXPECT_EQ(hud.foreground, (StyleFill{StyleColor::white, 1}));
  EXPECT_EQ((ChipButtonStyle{false, true}.look(ButtonState{}).foreground), (StyleFill{StyleColor::white, 0.5}));
  const ChipButtonLook normal = ChipButtonStyle{true, false}.look(ButtonState{});
  EXPECT_EQ(normal.weight, ChipWeight::medium);
  EXPECT_EQ(normal.foreground.color, StyleColor::blue);
  EXPECT_EQ((ChipButtonStyle{false, false}.look(ButtonState{}).weight), ChipWeight::regular);
}

}  // namespace
}  // namespace ostrel
