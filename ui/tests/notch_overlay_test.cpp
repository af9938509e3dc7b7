/*
 * Covers the recording HUD around the screen notch, from plain geometry to the running controller.
 * The geometry, screen, shape and text tests call functions directly. The fixture tests change a
 * fake or the defaults, let posted events run or move the manual clock, then read the controller's
 * state and the panel's frame. They rely on the layout numbers proved first: 313 by 32 closed and
 * 420 by 132 open.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/clock/manual_clock.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/hud_view_model.h"
#include "ui/notch_geometry.h"
#include "ui/notch_overlay_controller.h"
#include "ui/testing/fake_hud_panel_host.h"
#include "ui/testing/fake_hud_recorder.h"
#include "ui/testing/fake_screen_provider.h"

namespace {

using ostrel::BandLayout;
using ostrel::NotchRows;
using ostrel::ScreenInfo;
using ostrel::ScreenRect;
using ostrel::testing::FakeScreenProvider;
namespace NotchNS = ostrel::NotchScreens;
using ostrel::RecorderPhase;

// The closed band is the notch plus 64 on either side: 185 + 128 = 313. The open width stays at
// 420 for the two narrower notches and grows to 470 for 250. The open height starts at 132 and
// gains 38 for the countdown, giving 170.
TEST(NotchGeometry, LayoutFollowsTheNotchWidthAndTheRows) {
  struct Row {
    double notch;
    NotchRows rows;
    // In order: closed width, open width, notch gap, bar height, open height.
    BandLayout layout;
  };
  const Row rows[] = {
      {185, {}, {313, 420, 185, 32, 132}},
      {250, {}, {378, 470, 250, 32, 132}},
      {150, {}, {278, 420, 150, 32, 132}},
      // Only the countdown row counts while it runs (the view hides split and Meet rows).
      {185, {true, false, false, false}, {313, 420, 185, 32, 170}},
      {185, {true, true, false, false}, {313, 420, 185, 32, 198}},
      {185, {false, true, true, true}, {313, 420, 185, 32, 228}},
  };
  for (const auto& r : rows) {
    ScreenInfo s = FakeScreenProvider::notched(1, {0, 0, 1512, 982}, r.notch);
    auto result = NotchNS::computeGeometry(s, 0, r.rows);
    EXPECT_EQ(result.layout, r.layout) << r.notch;
    // Both rectangles hang from the screen's top edge, centred on the notch.
    EXPECT_EQ(result.geometry.compact.y, 0);
    EXPECT_EQ(result.geometry.expanded.y, 0);
    // For the 185 notch this is 756 - 156.5 = 599.5, which std::round takes away from zero to 600.
    // The controller test expects the panel at that x.
    EXPECT_EQ(result.geometry.compact.x, std::round(756 - r.layout.collapsedWidth / 2));
    EXPECT_EQ(result.geometry.expanded.x, std::round(756 - r.layout.expandedWidth / 2));
    EXPECT_EQ(result.geometry.expanded.height, r.layout.expandedHeight);
  }
}

// Both prompts are set on the recorder, yet their rows are off while the countdown runs, so the
// height does not reserve room for rows the view hides.
TEST(NotchGeometry, RowsComeFromTheRecorderAndOnlyAProvisionalContinuationCounts) {
  ostrel::testing::FakeHudRecorder r;
  r.split_ = ostrel::SplitSuggestion{};
  r.meetMute_ = ostrel::MeetMutePrompt{};
  r.countdown_ = 9;
  auto rows = NotchRows::of(r);
  EXPECT_TRUE(rows.countdown);
  EXPECT_FALSE(rows.split);
  EXPECT_FALSE(rows.meetMute);
  for (auto mode : {ostrel::ContinuationMode::off, ostrel::ContinuationMode::confirmed}) {
    r.setContinuation(true, mode);
    EXPECT_FALSE(NotchRows::of(r).continuation);
  }
  r.setContinuation(true, ostrel::ContinuationMode::provisional);
  EXPECT_TRUE(NotchRows::of(r).continuation);
}

TEST(NotchGeometry, WithoutAuxiliaryAreasTheSpanIsStoredOrTwoHundredAndTheBarFromTheVisibleFrame) {
  ScreenInfo s = FakeScreenProvider::plain(1, {0, 0, 1600, 1000}, 25);
  s.safeAreaTopInset = 25;
  // The second argument is the stored notch width, and 0 stands for none: the gap becomes 200 and
  // the band 200 + 128 = 328 wide, half of which is the 164 below.
  auto a = NotchNS::computeGeometry(s, 0, {});
  EXPECT_EQ(a.layout.gap, 200);
  EXPECT_EQ(a.layout.barHeight, 25);
  EXPECT_EQ(a.geometry.compact, (ScreenRect{800 - 164, 0, 328, 25}));
  EXPECT_EQ(NotchNS::computeGeometry(s, 180, {}).layout.gap, 180);
  // An auxiliary area of height 0 takes the bar from the visible frame as well.
  s.auxiliaryTopLeft = ScreenRect{0, 0, 700, 0};
  EXPECT_EQ(NotchNS::computeGeometry(s, 0, {}).layout.barHeight, 25);
}

TEST(NotchScreens, TheNotchedScreenAndTheMeasurement) {
  platform::DefaultsStore defaults;
  FakeScreenProvider p;
  // No inset and no built-in display: nothing, whatever machineHasNotch says.
  p.screens_ = {FakeScreenProvider::plain(1, {0, 0, 1920, 1080})};
  defaults.setBool(NotchNS::kMachineHasNotchKey, true);
  EXPECT_FALSE(NotchNS::measureNotch(p, defaults));
  EXPECT_EQ(NotchNS::notchedScreen(p), std::nullopt);
  // A built-in display once seen with a notch keeps the HUD.
  p.builtin_ = 7;
  EXPECT_TRUE(NotchNS::measureNotch(p, defaults));
  // Online but not among the screens, mirroring nothing: the main screen.
  EXPECT_EQ(NotchNS::notchedScreen(p)->id, 1u);
  p.screens_.push_back(FakeScreenProvider::plain(9, {1920, 0, 1280, 800}));
  p.mirrors_[7] = 9;
  EXPECT_EQ(NotchNS::notchedScreen(p)->id, 9u);
  // The mirror entry for 7 is still there, so this shows the order: the built-in display's own
  // screen first, then the screen it mirrors, then the main one.
  p.screens_.push_back(FakeScreenProvider::plain(7, {3200, 0, 1280, 800}));
  EXPECT_EQ(NotchNS::notchedScreen(p)->id, 7u);

  // A top inset decides, and its areas give the width.
  platform::DefaultsStore fresh;
  p.screens_ = {FakeScreenProvider::plain(1, {0, 0, 1920, 1080}), FakeScreenProvider::notched(2, {1920, 0, 1512, 982}, 190)};
  EXPECT_TRUE(NotchNS::measureNotch(p, fresh));
  EXPECT_TRUE(fresh.boolForKey(NotchNS::kMachineHasNotchKey));
  EXPECT_DOUBLE_EQ(fresh.doubleForKey(NotchNS::kMeasuredNotchWidthKey), 190);
  EXPECT_EQ(NotchNS::notchedScreen(p)->id, 2u);
  // With an inset but no areas: a notch, but no width stored.
  platform::DefaultsStore third;
  ScreenInfo inset = FakeScreenProvider::plain(3, {0, 0, 1512, 982});
  inset.safeAreaTopInset = 32;
  p.screens_ = {inset};
  EXPECT_TRUE(NotchNS::measureNotch(p, third));
  EXPECT_FALSE(third.hasPersistentValue(NotchNS::kMeasuredNotchWidthKey));
}

TEST(NotchShape, RadiiAreLimitedAndOnlyTheOutlineTakesClicks) {
  EXPECT_EQ(ostrel::notchShapeRadii({0, 0, 40, 20}, 10, 22), (ostrel::NotchShapeRadii{10, 10}));
  EXPECT_EQ(ostrel::notchShapeRadii({0, 0, 400, 132}, 10, 22), (ostrel::NotchShapeRadii{10, 22}));
  BandLayout layout;
  ScreenRect bounds{0, 0, 420, 132};
  auto collapsed = ostrel::bandHitPath(layout, false, bounds);
  // The band is 313 wide in the middle of the 420-wide panel, 32 high.
  EXPECT_TRUE(ostrel::polygonContains(collapsed, {210, 16}));
  // A 313-wide band centred in 420 covers x from 53.5 to 366.5, which leaves 20 outside and 210
  // inside.
  EXPECT_FALSE(ostrel::polygonContains(collapsed, {20, 16}));   // beside the band
  EXPECT_FALSE(ostrel::polygonContains(collapsed, {210, 80}));  // below it
  auto expanded = ostrel::bandHitPath(layout, true, bounds);
  EXPECT_TRUE(ostrel::polygonContains(expanded, {210, 80}));
  // The top edge flares over the full width; the body is 2t narrower.
  EXPECT_TRUE(ostrel::polygonContains(expanded, {6, 0.5}));
  EXPECT_FALSE(ostrel::polygonContains(expanded, {5, 100}));
}

// Members are destroyed in reverse order, so controller, declared last, goes before the fakes and
// the clock that were passed to it. Keep it last when adding members. start() is separate from the
// constructor so that a test can prepare the recorder before the controller sees it.
class NotchFixture : public ::testing::Test {
 protected:
  NotchFixture() {
    platform::testing::pumpPostedEvents(clock);
    defaults.registerDefaults({{"showRecordingHUD", true}});
    screens.screens_ = {FakeScreenProvider::notched(1, {0, 0, 1512, 982}, 185)};
  }
  void start() {
    controller = std::make_unique<ostrel::NotchOverlayController>(recorder, defaults, screens, pointer, clock);
    controller->start(&panel);
  }
  // The tests call this between a recorder or defaults change and the check, so that the posted
  // work has run. Clicks are checked without it, since they act at once.
  void settle() { platform::testing::runUntilIdle(); }
  void advance(double s) {
    clock.advanceSeconds(s);
    settle();
  }
  void record() {
    recorder.setPhase(RecorderPhase::recording);
    settle();
  }
  // The middle of the 1512-wide screen, inside the 32-high band. The other position lies outside
  // the open panel too, which spans x from 546 to 966.
  void pointerInBand() { pointer.moveTo(756, 10); }
  void pointerAway() { pointer.moveTo(100, 600); }

  platform::ManualClock clock;
  platform::DefaultsStore defaults;
  FakeScreenProvider screens;
  ostrel::testing::FakePointerSource pointer;
  ostrel::testing::FakeHudRecorder recorder;
  ostrel::testing::FakeHudPanelHost panel;
  std::unique_ptr<ostrel::NotchOverlayController> controller;
};

TEST_F(NotchFixture, ShowsWhileRecordingOnANotchAndHidesOnFinalizingOrTheSetting) {
  start();
  EXPECT_TRUE(controller->hasNotch());
  EXPECT_FALSE(panel.visible);
  record();
  ASSERT_TRUE(panel.visible);
  EXPECT_EQ(panel.frame(), (ScreenRect{600, 0, 313, 32}));
  EXPECT_FALSE(panel.shape.empty());
  defaults.setBool("showRecordingHUD", false);
  settle();
  EXPECT_FALSE(panel.visible);
  defaults.setBool("showRecordingHUD", true);
  settle();
  EXPECT_TRUE(panel.visible);
  controller->handleClick(false);
  // Finalizing drops the click expansion along with the panel, and the pointer source is let go:
  // retained is back to 0.
  recorder.setPhase(RecorderPhase::finalizing);
  settle();
  EXPECT_FALSE(panel.visible);
  EXPECT_FALSE(controller->expanded());
  EXPECT_FALSE(controller->clickExpanded());
  EXPECT_EQ(pointer.retained, 0);
}

// The stop button is visible at once but disabled, and closing by click waits for the same guard,
// so a quick second click neither stops the recording nor closes the panel. The guard still holds
// 0.2 s after the opening click and is over at 0.4 s.
TEST_F(NotchFixture, AClickOpensWithTheStopGuardAndASecondClickClosesOnlyOnceEnabled) {
  start();
  record();
  pointerInBand();
  controller->handleClick(false);
  EXPECT_TRUE(controller->expanded());
  EXPECT_TRUE(controller->showsStopButton());
  EXPECT_FALSE(controller->stopEnabled());
  EXPECT_EQ(panel.frame(), (ScreenRect{756 - 210, 0, 420, 132}));
  advance(0.2);
  controller->handleClick(false);
  EXPECT_TRUE(controller->expanded());
  advance(0.2);
  EXPECT_TRUE(controller->stopEnabled());
  controller->handleClick(false);
  EXPECT_FALSE(controller->expanded());
  // The panel shrinks 0.35 s after the content closed.
  EXPECT_EQ(panel.frame().height, 132);
  advance(0.35);
  EXPECT_EQ(panel.frame().height, 32);
}

TEST_F(NotchFixture, LeavingForThreeTenthsCollapsesUnlessACountdownOrAMenuHoldsIt) {
  start();
  record();
  pointerInBand();
  controller->handleClick(false);
  pointerAway();
  advance(0.2);
  // 100 is below the band but inside the 132-high open panel, so the pointer counts as back and
  // the leave check is cancelled. At the next check 0.4 s have passed since it left, more than the
  // 0.3 s limit, and the HUD is still open.
  pointer.moveTo(756, 100);
  advance(0.2);
  EXPECT_TRUE(controller->expanded());
  // A menu opened inside keeps it open; closing it outside starts the leave check.
  controller->menuDidBeginTracking();
  pointerAway();
  advance(1);
  EXPECT_TRUE(controller->expanded());
  controller->menuDidEndTracking();
  advance(0.3);
  EXPECT_FALSE(controller->expanded());
  // A mouse-down outside the collapsed HUD does nothing.
  pointer.press();
  EXPECT_FALSE(controller->expanded());
}

TEST_F(NotchFixture, PeeksOpenForTheirTimesAndAClickTakesThemOver) {
  start();
  record();
  pointerAway();
  recorder.bumpPeekToken();
  settle();
  EXPECT_TRUE(controller->expanded());
  EXPECT_FALSE(controller->showsStopButton());
  advance(3.9);
  EXPECT_TRUE(controller->expanded());
  advance(0.1);
  EXPECT_FALSE(controller->expanded());

  ostrel::SplitSuggestion split;
  split.token = 5;
  recorder.setSplit(split);
  settle();
  EXPECT_TRUE(controller->peekIsForSplit());
  advance(9.9);
  EXPECT_TRUE(controller->expanded());
  // A click on the band turns the peek into a click expansion with the stop button.
  pointerInBand();
  controller->handleClick(false);
  EXPECT_FALSE(controller->peeking());
  EXPECT_TRUE(controller->clickExpanded());
  EXPECT_TRUE(controller->showsStopButton());
  // The guard starts at the click and not when the peek opened, so the button is disabled although
  // the panel has been open for 9.9 s.
  EXPECT_FALSE(controller->stopEnabled());
  // This reaches 10.9 s after the split peek began. The click cancelled the timed end of the peek,
  // and with the pointer in the band no leave check closes the panel either.
  advance(1);
  EXPECT_TRUE(controller->expanded());
}

TEST_F(NotchFixture, AMeetMutePeekDoesNotReplaceAStandingSplitPeek) {
  start();
  record();
  pointerAway();
  ostrel::SplitSuggestion split;
  split.token = 3;
  recorder.setSplit(split);
  settle();
  ASSERT_TRUE(controller->peekIsForSplit());
  recorder.setMeetMute(ostrel::MeetMutePrompt{ostrel::MeetMutePrompt::Kind::recording, 8, true});
  settle();
  EXPECT_TRUE(controller->peekIsForSplit());
  EXPECT_FALSE(controller->peekIsForMeetMute());
  // Withdrawing the suggestion ends its peek.
  recorder.setSplit(std::nullopt);
  settle();
  // Prompt 8 does not get a peek of its own now that the split is gone: it was passed over while
  // the split peek stood and is not replayed.
  EXPECT_FALSE(controller->expanded());
  // A quiet prompt never peeks but counts as seen; a loud new one peeks for 3 s.
  recorder.setMeetMute(ostrel::MeetMutePrompt{ostrel::MeetMutePrompt::Kind::recording, 9, false});
  settle();
  EXPECT_FALSE(controller->expanded());
  recorder.setMeetMute(ostrel::MeetMutePrompt{ostrel::MeetMutePrompt::Kind::recording, 10, true});
  settle();
  EXPECT_TRUE(controller->peekIsForMeetMute());
  advance(3);
  EXPECT_FALSE(controller->expanded());
}

// A peek needs a token that is new to the controller while the HUD is showing. Split 4 and peek
// token 2 are set before start() and become its starting values, and the bump during idle is taken
// in as seen. Otherwise an old event would open the HUD at the next recording.
TEST_F(NotchFixture, TokensPresentAtStartOrSeenWhileHiddenNeverPeek) {
  ostrel::SplitSuggestion split;
  split.token = 4;
  recorder.split_ = split;
  recorder.peekToken_ = 2;
  start();
  record();
  EXPECT_FALSE(controller->expanded());
  recorder.setPhase(RecorderPhase::idle);
  settle();
  recorder.bumpPeekToken();
  settle();
  record();
  EXPECT_FALSE(controller->expanded());
}

// The countdown holds the panel open though the pointer is away. When it ends, the pointer
// decides: outside, the panel closes; inside, it stays as a click expansion.
TEST_F(NotchFixture, ACountdownOpensWithTheStopButtonAndEndsByThePointer) {
  start();
  record();
  pointerAway();
  recorder.setCountdown(30);
  settle();
  EXPECT_TRUE(controller->expanded());
  EXPECT_TRUE(controller->showsStopButton());
  EXPECT_EQ(controller->expandedHeight(), 170);
  advance(0.5);
  recorder.setCountdown(std::nullopt);
  settle();
  EXPECT_FALSE(controller->expanded());
  recorder.setCountdown(10);
  settle();
  pointer.moveTo(756, 100);
  recorder.setCountdown(std::nullopt);
  settle();
  EXPECT_TRUE(controller->expanded());
  EXPECT_TRUE(controller->clickExpanded());
}

TEST_F(NotchFixture, WithoutANotchedScreenAtALayoutPassThePreviousGeometryStays) {
  start();
  record();
  auto before = controller->geometry();
  ASSERT_TRUE(before);
  // The notch's machine keeps its built-in display, but no screen reports an inset now.
  screens.builtin_ = 99;
  // The screen lookup can fall back to the main screen when the built-in display is not listed, so
  // this has to go too for it to find nothing.
  screens.main_.reset();
  screens.screens_ = {};
  controller->applyLayout();
  EXPECT_EQ(controller->geometry(), before);
}

// The label compares the recording's title with the event's: equal titles give the short text, a
// different one names the event. Times gain an hour part from 3600 s on: 725 is 12:05 and 3723 is
// 1:02:03. A wing is half of what the notch leaves, (313 - 185) / 2 = 64.
TEST(NotchRecordingTexts, HeaderEventLabelAndWings) {
  namespace T = ostrel::NotchRecordingTexts;
  EXPECT_EQ(T::headerTitle(std::nullopt), "録音中");
  EXPECT_EQ(T::headerTitle("定例"), "定例");
  ostrel::LinkedEventSnapshot e;
  e.title = "週次定例";
  EXPECT_EQ(T::linkedEventLabel("週次定例", std::nullopt), "予定なし");
  EXPECT_EQ(T::linkedEventLabel("週次定例", e), "予定と紐付け済み");
  EXPECT_EQ(T::linkedEventLabel("別の題", e), "予定：週次定例");
  EXPECT_EQ(T::elapsedText(RecorderPhase::finalizing, 100), "保存中…");
  EXPECT_EQ(T::elapsedText(RecorderPhase::recording, 725), "12:05");
  EXPECT_EQ(T::elapsedText(RecorderPhase::recording, 3723), "1:02:03");
  EXPECT_DOUBLE_EQ(T::wingWidth(313, 185), 64);
  EXPECT_DOUBLE_EQ(T::wingWidth(420, 185), 117.5);
}

}  // namespace
