#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/x11/hot_key_grabber.h"

namespace {

// Presses and releases Super+Shift+J (plus an optional lock key held around it) through
// the test extension, as a user would.
void sendSuperShiftJ(bool withNumLock = false) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  std::vector<KeyCode> held = {XKeysymToKeycode(display, XK_Super_L), XKeysymToKeycode(display, XK_Shift_L)};
  KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
  if (withNumLock) {
    // Num Lock is a locking key: one tap turns it on, the next one off again.
    XTestFakeKeyEvent(display, numLock, True, 0);
    XTestFakeKeyEvent(display, numLock, False, 0);
  }
  for (KeyCode k : held) XTestFakeKeyEvent(display, k, True, 0);
  KeyCode j = XKeysymToKeycode(display, XK_j);
  XTestFakeKeyEvent(display, j, True, 0);
  XTestFakeKeyEvent(display, j, False, 0);
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, 0);
  if (withNumLock) {
    XTestFakeKeyEvent(display, numLock, True, 0);
    XTestFakeKeyEvent(display, numLock, False, 0);
  }
  XSync(display, False);
  XCloseDisplay(display);
}

int waitForPresses(const int& counter, int wanted, int ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (counter < wanted && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return counter;
}

TEST(HotKeyGrabber, PressesReachTheGrabberAlsoWithNumLockOnAndStopAfterUngrab) {
  platform::x11::HotKeyGrabber grabber;
  ASSERT_TRUE(grabber.grab());
  int presses = 0;
  QObject::connect(&grabber, &platform::x11::HotKeyGrabber::pressed, [&] { ++presses; });

  sendSuperShiftJ();
  EXPECT_EQ(waitForPresses(presses, 1), 1);
  sendSuperShiftJ(/*withNumLock=*/true);
  EXPECT_EQ(waitForPresses(presses, 2), 2);

  grabber.ungrab();
  EXPECT_FALSE(grabber.isGrabbed());
  sendSuperShiftJ();
  EXPECT_EQ(waitForPresses(presses, 3, 300), 2);
}

TEST(HotKeyGrabber, ACombinationHeldByAnotherClientIsRefusedAndLeavesNothingGrabbed) {
  platform::x11::HotKeyGrabber first;
  ASSERT_TRUE(first.grab()) << first.lastErrorCode();
  platform::x11::HotKeyGrabber second;
  EXPECT_FALSE(second.grab());
  EXPECT_EQ(second.lastErrorCode(), 10);  // BadAccess
  EXPECT_FALSE(second.isGrabbed());

  // Once the holder lets go, the second client gets it.
  first.ungrab();
  EXPECT_TRUE(second.grab());
}

TEST(HotKeyGrabber, WithoutADisplayNothingIsGrabbed) {
  QByteArray saved = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  platform::x11::HotKeyGrabber grabber;
  EXPECT_FALSE(grabber.grab());
  qputenv("DISPLAY", saved);
}

}  // namespace
