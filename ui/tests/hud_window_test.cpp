/*
 * Runs the floating indicator in real windows on an X server, with real pointer clicks but a fake
 * recorder and a manual clock. Two kinds of time are therefore at work: waits in real time let X
 * and Qt deliver events, while controller delays pass when a test advances the clock. A phase
 * change on the recorder makes the controller show or hide the panel, and the tests read the
 * result from the window's geometry, the saved settings and the recorder's list of calls.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cstdlib>

#include "platform/clock/manual_clock.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/floating_indicator_controller.h"
#include "ui/hud_view_model.h"
#include "ui/hud_windows.h"
#include "ui/testing/fake_hud_recorder.h"

// Xlib's macros (None, True, False, Status) break Qt headers included after them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using ostrel::RecorderPhase;

// A real pointer click on the test X server.
void clickAt(int x, int y) {
  // Uses its own connection, separate from Qt's. A failed assertion here returns from this helper
  // and marks the test failed, but the caller carries on.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Screen -1 means the screen the pointer is on, and the coordinates are absolute.
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  // Sends the buffered requests and waits until the server has handled them; otherwise the press
  // could still sit in Xlib's buffer during the pause.
  XSync(display, False);
  // A condition that is never true makes this a plain 80 ms pause, in which Qt can handle the
  // press before the release arrives.
  platform::testing::waitUntil([] { return false; }, std::chrono::milliseconds(80));
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

// Opaque black counts as painted, since only alpha is looked at. An empty image gives false.
bool paintsSomething(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) return true;
  return false;
}

class HudOnX11 : public ::testing::Test {
 protected:
  HudOnX11() {
    platform::testing::pumpPostedEvents(clock);
    defaults.registerDefaults({{"showRecordingHUD", true}});
  }

  // Members are destroyed in reverse order: the panel first, then the view model it draws from,
  // then the controller both refer to. Reordering them would leave references to dead objects.
  struct Indicator {
    std::unique_ptr<ostrel::FloatingRecordingIndicatorController> controller;
    std::unique_ptr<ostrel::HudViewModel> hud;
    std::unique_ptr<ostrel::FloatingPanel> panel;
  };
  // start comes last, when the view model knows the controller and the panel exists. Moving the
  // struct out keeps the raw pointers valid, because the objects stay where they are on the heap.
  Indicator launch() {
    Indicator i;
    i.controller = std::make_unique<ostrel::FloatingRecordingIndicatorController>(recorder, nullptr, defaults, screens,
                                                                                  pointer, clock);
    i.hud = std::make_unique<ostrel::HudViewModel>(recorder, clock);
    i.hud->setIndicator(i.controller.get());
    i.panel = ostrel::makeFloatingIndicatorPanel(*i.controller, *i.hud);
    i.controller->start(i.panel.get());
    return i;
  }
  // Gives up after 5 s of real time but returns as soon as the condition holds, so a long limit
  // costs nothing when the test passes.
  bool waitFor(const std::function<bool()>& done) { return platform::testing::waitUntil(done, std::chrono::seconds(5)); }
  QRect geometry(const Indicator& i) { return i.panel->window()->geometry(); }

  platform::ManualClock clock;
  platform::DefaultsStore defaults;
  ostrel::QtScreenProvider screens;
  // Built from the clock, so it must stay declared after it.
  ostrel::X11PointerSource pointer{clock};
  ostrel::testing::FakeHudRecorder recorder;
};

TEST_F(HudOnX11, StartingShowsTheHUDAtTheTopCentreAndItsStopActsOnlyAfterTheGuard) {
  // The clicks go through X and would not reach windows of another Qt platform.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  auto i = launch();
  recorder.setPhase(RecorderPhase::recording);
  ASSERT_TRUE(waitFor([&] { return i.panel->window()->isExposed(); }));
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  // QRect::center() rounds down, hence the + 1: on a 1920 wide screen it gives 959, so the pill
  // starts at 960 - 62 = 898, half its width left of the middle.
  EXPECT_EQ(geometry(i), QRect(screen.center().x() + 1 - 62, 0, 124, 32));
  EXPECT_TRUE(pointer.isPolling());

  // A real click on the pill expands it.
  clickAt(geometry(i).center().x(), geometry(i).center().y());
  ASSERT_TRUE(waitFor([&] { return i.controller->expanded(); }));
  EXPECT_FALSE(i.controller->stopEnabled());
  // The window resizes some time after the controller changes state, and the stop position below
  // is computed from the new right edge.
  ASSERT_TRUE(waitFor([&] { return geometry(i).width() == 228; }));
  // The stop button sits at the right end; clicked within 0.4 s it does nothing.
  QPoint stop(geometry(i).right() - 12 - 9, geometry(i).center().y());
  clickAt(stop.x(), stop.y());
  // Gives a wrong stop time to arrive. The guard runs on the manual clock, which stands still
  // here, so a slow machine cannot let it expire early.
  platform::testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(recorder.calls.empty());
  clock.advanceSeconds(0.4);
  platform::testing::runUntilIdle();
  ASSERT_TRUE(i.controller->stopEnabled());
  clickAt(stop.x(), stop.y());
  ASSERT_TRUE(waitFor([&] { return !recorder.calls.empty(); }));
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"stop"});
  // The test does not change the phase itself: the panel hides as a result of the stop.
  ASSERT_TRUE(waitFor([&] { return !i.panel->isVisible(); }));
  EXPECT_FALSE(pointer.isPolling());
}

TEST_F(HudOnX11, ADragIsSavedAndARelaunchPutsItBack) {
  {
    auto i = launch();
    recorder.setPhase(RecorderPhase::recording);
    ASSERT_TRUE(waitFor([&] { return i.panel->window()->isExposed(); }));
    // Without a window manager the system move does nothing; the window is moved as the
    // window manager would move it.
    i.panel->startMove();
    i.panel->window()->setPosition(300, 500);
    // Asks for a stored value, so a registered default would not count, and waits because the move
    // is reported through events.
    ASSERT_TRUE(waitFor([&] { return defaults.hasPersistentValue("floatingIndicatorOriginX"); }));
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("floatingIndicatorOriginX"), 300);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("floatingIndicatorOriginY"), 500);
    // Back to idle before the relaunch, so that setting the phase to recording again is a change.
    // The settings belong to the fixture and survive this block.
    recorder.setPhase(RecorderPhase::idle);
    platform::testing::runUntilIdle();
  }
  auto i = launch();
  recorder.setPhase(RecorderPhase::recording);
  ASSERT_TRUE(waitFor([&] { return i.panel->window()->isExposed(); }));
  EXPECT_EQ(geometry(i).topLeft(), QPoint(300, 500));
}

TEST_F(HudOnX11, ASavedPositionOffEveryScreenFallsBackAndTheSettingHidesIt) {
  // Must lie outside every connected screen for the fallback to be used.
  defaults.setDouble("floatingIndicatorOriginX", 5000);
  defaults.setDouble("floatingIndicatorOriginY", 5000);
  auto i = launch();
  recorder.setPhase(RecorderPhase::recording);
  ASSERT_TRUE(waitFor([&] { return i.panel->window()->isExposed(); }));
  EXPECT_EQ(geometry(i).y(), 0);
  EXPECT_EQ(geometry(i).center().x(), QGuiApplication::primaryScreen()->geometry().center().x());
  defaults.setBool("showRecordingHUD", false);
  ASSERT_TRUE(waitFor([&] { return !i.panel->isVisible(); }));
  // A new recording is another occasion to show the panel; going through idle makes it one, and
  // the setting must still win.
  recorder.setPhase(RecorderPhase::idle);
  platform::testing::runUntilIdle();
  recorder.setPhase(RecorderPhase::recording);
  platform::testing::runUntilIdle();
  EXPECT_FALSE(i.panel->isVisible());
}

// The indicator's QML is made ahead in steps after the launch, and its window only when it
// first shows; a recording that starts at any point of those steps does not make it there and
// then but shows the whole panel once it is ready, and no second window of it is made.
TEST_F(HudOnX11, APreparedIndicatorShowsWholeWhenARecordingStartsAtAnyStepOfItsMaking) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // Each number is how many rounds of event handling pass before the recording starts, so the
  // start falls at different stages of the preparation; -1 waits until it has finished.
  for (const int turns : {0, 1, 2, 3, 5, 8, 13, -1}) {
    SCOPED_TRACE(turns);
    // Counted anew in each pass, after the previous pass's panel is gone, so the check for one
    // more window stays exact.
    const auto before = QGuiApplication::allWindows().size();
    auto i = launch();
    i.panel->prepare();
    EXPECT_FALSE(i.panel->isLoaded());
    if (turns < 0) {
      ASSERT_TRUE(waitFor([&] { return i.panel->isPrepared(); }));
      // Made ahead, it makes no window, nor loads the graphics driver, before it shows.
      ASSERT_TRUE(platform::testing::runUntilIdle());
      EXPECT_FALSE(i.panel->isLoaded());
    } else {
      for (int n = 0; n < turns; ++n) QCoreApplication::processEvents();
    }
    // After enough rounds the preparation may already be done, and then there is no half-made
    // state to test.
    if (!i.panel->isPrepared()) {
      i.panel->orderFront();
      EXPECT_FALSE(i.panel->isLoaded());
      // Visible here means that showing was asked for; the window itself does not exist yet.
      EXPECT_TRUE(i.panel->isVisible());
    }
    recorder.setPhase(RecorderPhase::recording);
    // isLoaded is tested first, so window() is not called before there is a window.
    ASSERT_TRUE(waitFor([&] { return i.panel->isLoaded() && i.panel->window()->isExposed(); }));
    EXPECT_TRUE(paintsSomething(i.panel->grab()));
    ASSERT_TRUE(platform::testing::runUntilIdle());
    EXPECT_EQ(QGuiApplication::allWindows().size(), before + 1);
    EXPECT_EQ(i.panel->errors(), QStringList());
    recorder.setPhase(RecorderPhase::idle);
    ASSERT_TRUE(waitFor([&] { return !i.panel->isVisible(); }));
  }
}

TEST_F(HudOnX11, APointerPollWithoutAnXServerStopsPolling) {
  // Kept so that it can be put back: the variable belongs to the process and the other tests need
  // it.
  QByteArray display = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  // A separate source, created after the variable is gone, so it has no display to find.
  ostrel::X11PointerSource lonely(clock);
  lonely.retain();
  EXPECT_FALSE(lonely.isPolling());
  EXPECT_EQ(lonely.location(), std::nullopt);
  // Time passing does not start the polling again.
  clock.advanceSeconds(1);
  EXPECT_FALSE(lonely.isPolling());
  lonely.release();
  // The checks above are EXPECTs, which do not leave the test, so this line is reached even when
  // one fails.
  qputenv("DISPLAY", display);
}

}  // namespace
