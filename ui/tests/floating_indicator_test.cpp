/*
 * Checks when the floating recording indicator is shown, how large it is in each recorder state,
 * where it is placed, and how clicks, pointer moves, drags, countdowns and screen changes alter
 * it. The first two tests call the size, layout and clamp functions directly. The others let a
 * controller react to a fake recorder, pointer and screens, a defaults store and a manual clock,
 * and read the result from a fake panel. Changes to the recorder, the setting or the screens show
 * on the panel after the event loop has run until idle, whereas clicks are read back at once.
 */
#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/floating_indicator_controller.h"
#include "ui/notch_overlay_controller.h"
#include "ui/testing/fake_hud_panel_host.h"
#include "ui/testing/fake_hud_recorder.h"
#include "ui/testing/fake_screen_provider.h"

namespace {

using ostrel::FloatingRecordingIndicatorController;
using ostrel::PanelSize;
using ostrel::ScreenRect;
using ostrel::testing::FakeScreenProvider;
using ostrel::RecorderPhase;

// Holds everything the controller refers to. Tests create the controller as a local, so it is
// destroyed before these members are.
class IndicatorFixture : public ::testing::Test {
 protected:
  IndicatorFixture() {
    platform::testing::pumpPostedEvents(clock);
    // Registered as a default, not written, so the indicator is allowed until a test stores false.
    defaults.registerDefaults({{"showRecordingHUD", true}});
    screens.screens_ = {FakeScreenProvider::plain(1, {0, 0, 1920, 1080})};
  }

  // A null notch stands for running without a notch overlay. A saved origin or a running countdown
  // that the first show should use has to be set before startRecording(), since that is what
  // brings the panel up.
  std::unique_ptr<FloatingRecordingIndicatorController> makeController(const ostrel::NotchOverlayController* notch = nullptr) {
    auto c = std::make_unique<FloatingRecordingIndicatorController>(recorder, notch, defaults, screens, pointer, clock);
    c->start(&panel);
    return c;
  }
  void settle() { platform::testing::runUntilIdle(); }
  // Settling after the clock has moved lets the work of the timers that fell due finish before the
  // test looks at the panel.
  void advance(double s) {
    clock.advanceSeconds(s);
    settle();
  }
  void startRecording() {
    recorder.setPhase(RecorderPhase::recording);
    settle();
  }

  platform::ManualClock clock;
  platform::DefaultsStore defaults;
  FakeScreenProvider screens;
  ostrel::testing::FakePointerSource pointer;
  ostrel::testing::FakeHudRecorder recorder;
  ostrel::testing::FakeHudPanelHost panel;
};

TEST(FloatingIndicatorSizes, TheFirstMatchingRowDecides) {
  ostrel::testing::FakeHudRecorder r;
  struct Row {
    const char* name;
    std::function<void()> set;
    bool expanded;
    PanelSize size;
  };
  // A provisional continuation widens the pill, from 124 to 268 collapsed and from 228 to 356
  // expanded. On the countdown card it adds height instead: 64 + 32 = 96.
  const Row rows[] = {
      {"collapsed", [&] {}, false, {124, 32}},
      {"expanded", [&] {}, true, {228, 32}},
      {"continuation collapsed", [&] { r.setContinuation(true, ostrel::ContinuationMode::provisional); }, false, {268, 32}},
      {"continuation expanded", [&] { r.setContinuation(true, ostrel::ContinuationMode::provisional); }, true, {356, 32}},
      {"confirmed continuation is no badge", [&] { r.setContinuation(true, ostrel::ContinuationMode::confirmed); }, false,
       {124, 32}},
      {"countdown", [&] { r.setCountdown(20); }, false, {324, 64}},
      {"countdown with continuation",
       [&] {
         r.setCountdown(20);
         r.setContinuation(true, ostrel::ContinuationMode::provisional);
       },
       false,
       {324, 96}},
      {"split", [&] { r.setSplit(ostrel::SplitSuggestion{}); }, false, {324, 64}},
      {"quiet Meet prompt collapsed", [&] { r.setMeetMute(ostrel::MeetMutePrompt{{}, 1, false}); }, false, {124, 32}},
      {"quiet Meet prompt expanded", [&] { r.setMeetMute(ostrel::MeetMutePrompt{{}, 1, false}); }, true, {324, 64}},
      {"loud Meet prompt", [&] { r.setMeetMute(ostrel::MeetMutePrompt{{}, 1, true}); }, false, {324, 64}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one recorder, so each starts from a cleared state. A countdown left over from
    // an earlier row would decide the size of the later ones.
    r.setCountdown(std::nullopt);
    r.setSplit(std::nullopt);
    r.setMeetMute(std::nullopt);
    r.setContinuation(false, ostrel::ContinuationMode::off);
    row.set();
    EXPECT_EQ(ostrel::floatingIndicatorPanelSize(r, row.expanded), row.size);
  }
  // A countdown hides a split suggestion and a prompt until it ends.
  r.setSplit(ostrel::SplitSuggestion{});
  r.setCountdown(5);
  EXPECT_EQ(ostrel::floatingIndicatorLayout(r, false), ostrel::FloatingIndicatorLayout::countdown);
  r.setCountdown(std::nullopt);
  EXPECT_EQ(ostrel::floatingIndicatorLayout(r, false), ostrel::FloatingIndicatorLayout::splitSuggestion);
}

TEST(FloatingIndicatorClamp, PushesIntoTheScreenAreaOrGivesNothingOffScreen) {
  // The second screen covers x 1920 to 3200. A panel 228 wide at x 3150 would reach 3378, so it is
  // pushed back to 2972.
  std::vector<ostrel::ScreenInfo> s{FakeScreenProvider::plain(1, {0, 0, 1920, 1080}),
                                    FakeScreenProvider::plain(2, {1920, 0, 1280, 1024})};
  // Near the right edge of the second screen.
  EXPECT_EQ(ostrel::clampIndicatorOrigin(s, 3150, 0, 228, 32), (ostrel::ScreenPoint{3200 - 228, 0}));
  // The panel strip above the visible frame belongs to the area.
  EXPECT_EQ(ostrel::clampIndicatorOrigin(s, 100, -10, 124, 32), (ostrel::ScreenPoint{100, 0}));
  // No origin comes back for a point far from both screens, so a caller needs a place of its own
  // to fall back on.
  EXPECT_EQ(ostrel::clampIndicatorOrigin(s, 5000, 5000, 124, 32), std::nullopt);
  // Wider than the area: pinned to its left edge.
  EXPECT_EQ(ostrel::clampIndicatorOrigin(s, 1950, 10, 2000, 32), (ostrel::ScreenPoint{1920, 10}));
}

TEST_F(IndicatorFixture, ShowsOnlyWhileRecordingWithoutANotchAndWithTheSetting) {
  auto c = makeController();
  EXPECT_FALSE(panel.visible);
  startRecording();
  ASSERT_TRUE(panel.visible);
  // First show: the collapsed pill flush with the top edge, centred.
  EXPECT_EQ(panel.frame(), (ScreenRect{898, 0, 124, 32}));
  // The pointer is retained while the panel is shown and released on each hide below, whether the
  // setting or the recorder's phase caused it.
  EXPECT_EQ(pointer.retained, 1);

  defaults.setBool("showRecordingHUD", false);
  settle();
  EXPECT_FALSE(panel.visible);
  EXPECT_EQ(pointer.retained, 0);
  defaults.setBool("showRecordingHUD", true);
  settle();
  EXPECT_TRUE(panel.visible);

  recorder.setPhase(RecorderPhase::finalizing);
  settle();
  EXPECT_FALSE(panel.visible);
  EXPECT_EQ(pointer.retained, 0);
}

TEST_F(IndicatorFixture, NeverShowsWhileTheNotchOverlayHasANotch) {
  screens.screens_ = {FakeScreenProvider::notched(1, {0, 0, 1512, 982}, 185)};
  // Declared before the controller that gets a pointer to it, so it is destroyed after that
  // controller.
  ostrel::NotchOverlayController notch(recorder, defaults, screens, pointer, clock);
  notch.start(nullptr);
  // Checked first, so that a notch that goes undetected is not mistaken for an indicator that
  // ignores it.
  ASSERT_TRUE(notch.hasNotch());
  auto c = makeController(&notch);
  startRecording();
  EXPECT_FALSE(panel.visible);
}

TEST_F(IndicatorFixture, ClickExpandsWithTheStopGuardAndLeavingCollapses) {
  auto c = makeController();
  startRecording();
  // The pointer has to be over the pill, which covers x 898 to 1022 and y 0 to 32; being outside
  // is what starts the collapse.
  pointer.moveTo(960, 16);
  panel.click();
  EXPECT_TRUE(c->expanded());
  EXPECT_FALSE(c->stopEnabled());
  // The same centre: 898 + 62 − 114.
  EXPECT_EQ(panel.frame(), (ScreenRect{846, 0, 228, 32}));
  // Stop stays disabled for 0.4 s after the expansion, so a quick second click does not meet an
  // enabled stop button.
  advance(0.39);
  EXPECT_FALSE(c->stopEnabled());
  advance(0.01);
  EXPECT_TRUE(c->stopEnabled());

  // Out and back within 0.3 s keeps it open.
  pointer.moveTo(500, 500);
  advance(0.2);
  pointer.moveTo(900, 10);
  // By now 0.4 s have passed since the pointer left, more than the 0.3 s limit, so staying open
  // shows that coming back cancelled the collapse.
  advance(0.2);
  EXPECT_TRUE(c->expanded());
  // Out for 0.3 s collapses.
  pointer.moveTo(500, 500);
  advance(0.3);
  EXPECT_FALSE(c->expanded());
  // Collapsing leaves no stop guard behind.
  EXPECT_TRUE(c->stopEnabled());
  EXPECT_EQ(panel.frame(), (ScreenRect{898, 0, 124, 32}));

  // A click elsewhere collapses at once.
  pointer.moveTo(960, 16);
  panel.click();
  EXPECT_TRUE(c->expanded());
  pointer.moveTo(300, 700);
  // The clock has not moved since the pointer left, so this collapse comes from the press and not
  // from the 0.3 s wait.
  pointer.press();
  EXPECT_FALSE(c->expanded());
}

TEST_F(IndicatorFixture, NearTheRightEdgeTheExpandedPanelEndsAtTheScreenEdge) {
  defaults.setDouble("floatingIndicatorOriginX", 1920 - 124);
  defaults.setDouble("floatingIndicatorOriginY", 0);
  auto c = makeController();
  startRecording();
  EXPECT_EQ(panel.frame(), (ScreenRect{1796, 0, 124, 32}));
  // The pill's centre is 1796 + 62 = 1858, so a centred panel would cover 1744 to 1972. That
  // passes the edge at 1920, and the origin becomes 1692.
  panel.click();
  EXPECT_EQ(panel.frame(), (ScreenRect{1920 - 228, 0, 228, 32}));
}

TEST_F(IndicatorFixture, ADragSavesThePillOriginAndARelaunchPutsItBack) {
  {
    // The first controller lives in this block only, so it is gone before the second one takes
    // over the same panel.
    auto c = makeController();
    startRecording();
    int sets = panel.frameSets;
    panel.dragTo(400, 600);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("floatingIndicatorOriginX"), 400);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("floatingIndicatorOriginY"), 600);
    EXPECT_EQ(panel.frameSets, sets);  // the controller's own placements are not saved
    // An expanded card dragged stores the collapsed pill with the same centre.
    panel.click();
    panel.dragTo(1000, 200);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("floatingIndicatorOriginX"), 1000 + 114 - 62);
    recorder.setPhase(RecorderPhase::idle);
    settle();
  }
  // Moves the panel away, so that the new controller has to place it and cannot pass by leaving it
  // where it was. The origin is written again because the last drag stored 1052 and not 400.
  panel.frame_ = {0, 0, 124, 32};
  defaults.setDouble("floatingIndicatorOriginX", 400);
  defaults.setDouble("floatingIndicatorOriginY", 600);
  auto c = makeController();
  startRecording();
  EXPECT_EQ(panel.frame(), (ScreenRect{400, 600, 124, 32}));
}

TEST_F(IndicatorFixture, ASavedPositionOffEveryScreenOrOfTheWrongTypeFallsBack) {
  // The only screen ends at x 1920, so this origin lies on no screen and the centred default place
  // is used.
  defaults.setDouble("floatingIndicatorOriginX", 2500);
  defaults.setDouble("floatingIndicatorOriginY", 300);
  auto c = makeController();
  startRecording();
  EXPECT_EQ(panel.frame(), (ScreenRect{898, 0, 124, 32}));
  recorder.setPhase(RecorderPhase::idle);
  settle();
  // Read as a number, the text would give 400, 300, a place on the screen. Falling back shows that
  // the stored type counts.
  defaults.setString("floatingIndicatorOriginX", "400");
  defaults.setDouble("floatingIndicatorOriginY", 300);
  startRecording();
  EXPECT_EQ(panel.frame(), (ScreenRect{898, 0, 124, 32}));
}

TEST_F(IndicatorFixture, ACountdownExpandsAroundTheSameCentreAndCollapsesWhenItEnds) {
  auto c = makeController();
  startRecording();
  recorder.setCountdown(30);
  settle();
  EXPECT_TRUE(c->expanded());
  // The stop guard covers an expansion caused by a countdown as well as one caused by a click.
  EXPECT_FALSE(c->stopEnabled());
  EXPECT_EQ(panel.frame(), (ScreenRect{960 - 162, 0, 324, 64}));
  // Neither a press outside nor a full second with the pointer away collapses the card while the
  // countdown runs.
  pointer.moveTo(100, 900);
  pointer.press();
  advance(1);
  EXPECT_TRUE(c->expanded());
  EXPECT_TRUE(c->stopEnabled());
  recorder.setCountdown(std::nullopt);
  settle();
  // The pointer is still at 100, 900, outside the card, so the end of the countdown collapses it.
  EXPECT_FALSE(c->expanded());
  EXPECT_EQ(panel.frame(), (ScreenRect{898, 0, 124, 32}));

  // Ending under the pointer keeps it open as a click expansion.
  recorder.setCountdown(10);
  settle();
  // The countdown card covers x 798 to 1122 and y 0 to 64, so this point is inside it.
  pointer.moveTo(960, 20);
  recorder.setCountdown(std::nullopt);
  settle();
  EXPECT_TRUE(c->expanded());
  EXPECT_TRUE(c->clickExpanded());
}

TEST_F(IndicatorFixture, ShownWithACountdownAlreadyRunningOpensExpanded) {
  // Set before the controller exists, so the countdown has to be picked up from the recorder's
  // current state and not from a later change.
  recorder.countdown_ = 12;
  auto c = makeController();
  startRecording();
  EXPECT_TRUE(c->expanded());
  EXPECT_FALSE(c->stopEnabled());
  EXPECT_EQ(panel.frame().width, 324);
}

TEST_F(IndicatorFixture, ScreensChangingWhileShownKeepItOnAVisibleScreen) {
  screens.screens_ = {FakeScreenProvider::plain(1, {0, 0, 1920, 1080}), FakeScreenProvider::plain(2, {1920, 0, 1280, 1024})};
  defaults.setDouble("floatingIndicatorOriginX", 2500);
  defaults.setDouble("floatingIndicatorOriginY", 300);
  auto c = makeController();
  startRecording();
  EXPECT_EQ(panel.frame(), (ScreenRect{2500, 300, 124, 32}));
  // The second screen goes away.
  screens.setScreens({FakeScreenProvider::plain(1, {0, 0, 1920, 1080})});
  settle();
  EXPECT_TRUE(panel.visible);
  EXPECT_EQ(panel.frame(), (ScreenRect{898, 0, 124, 32}));
  // No screen at all leaves it where it was.
  screens.main_.reset();
  screens.setScreens({});
  settle();
  EXPECT_EQ(panel.frame(), (ScreenRect{898, 0, 124, 32}));
}

}  // namespace
