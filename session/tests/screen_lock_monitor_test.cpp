#include "session/recorder/screen_lock_monitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/system/screen_lock_monitor.h"
#include "platform/system/testing/fake_session_services.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using platform::system::testing::FakeLogind;
using platform::testing::waitUntil;

// The session is read on a worker: the main thread is not held up by a slow logind, and the
// monitor reads unlocked until the answer is in.
TEST(ScreenLockMonitor, ReadsTheSessionWithoutHoldingUpTheMainThread) {
  FakeLogind logind(true);
  // Slow, but well inside the monitor's limit for one call, however loaded the machine.
  logind.setAnswerDelay(std::chrono::milliseconds(300));
  ScreenLockMonitor monitor;
  int notified = 0;
  QObject::connect(&monitor, &ScreenLockMonitor::isLockedChanged, [&] { ++notified; });
  EXPECT_FALSE(monitor.isLocked());
  ASSERT_TRUE(waitUntil([&] { return monitor.isLocked(); }));
  EXPECT_EQ(notified, 1);
}

TEST(ScreenLockMonitor, ChangesLandOnTheMainThreadAndARepeatedUnlockNotifiesNobody) {
  FakeLogind logind(true);
  ScreenLockMonitor monitor;
  ASSERT_TRUE(waitUntil([&] { return monitor.isLocked(); }));
  int notified = 0;
  QObject::connect(&monitor, &ScreenLockMonitor::isLockedChanged, [&] { ++notified; });

  logind.setLockedHint(false);
  ASSERT_TRUE(waitUntil([&] { return !monitor.isLocked(); }));
  EXPECT_EQ(notified, 1);
  logind.setLockedHint(false);
  logind.setLockedHint(true);
  ASSERT_TRUE(waitUntil([&] { return monitor.isLocked(); }));
  EXPECT_EQ(notified, 2);

}

TEST(ScreenLockMonitor, AChangeTakesEffectWhenItsMainThreadTaskRuns) {
  FakeLogind logind(true);
  auto source = std::make_unique<platform::system::ScreenLockMonitor>();
  auto* raw = source.get();
  ScreenLockMonitor monitor(std::move(source));
  Q_EMIT raw->lockedChanged(false);
  EXPECT_TRUE(monitor.isLocked());
  ASSERT_TRUE(waitUntil([&] { return !monitor.isLocked(); }));
}

TEST(ScreenLockMonitor, AForgedUnlockFromAnotherConnectionIsIgnored) {
  FakeLogind logind(true);
  ScreenLockMonitor monitor;
  ASSERT_TRUE(waitUntil([&] { return monitor.isLocked(); }));
  logind.spoofLockedHint(false);
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(monitor.isLocked());
}

}  // namespace
}  // namespace ostrel
