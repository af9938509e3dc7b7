/*
 * Runs the lock and sleep monitors against fake D-Bus services and checks what they report and
 * when they hold their inhibitors. The fakes start before the monitor, which takes its first state
 * from them; then a fake sends a signal and waitUntil runs until the effect shows. Where nothing
 * should happen there is no condition to wait for, so settle() lets 300 ms pass before the check.
 */
#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/system/screen_lock_monitor.h"
#include "platform/system/sleep_wake_monitor.h"
#include "platform/system/testing/fake_session_services.h"
#include "platform/testing/qt/run_until_idle.h"

namespace platform::system {
namespace {

using platform::testing::waitUntil;
using testing::FakeLogind;
using testing::FakeScreenSaver;

// Lets signals that are not expected arrive before the test looks.
void settle() { waitUntil([] { return false; }, std::chrono::milliseconds(300)); }

TEST(ScreenLockMonitor, StartsFromTheSessionsLockedHint) {
  FakeLogind logind(true);
  ASSERT_TRUE(logind.registered());
  ScreenLockMonitor monitor;
  // Asked with no wait in between, so the hint has to be known by the first call.
  EXPECT_TRUE(monitor.isLocked());
}

TEST(ScreenLockMonitor, FollowsLogindAndTheScreenSaverAndNotifiesOnlyRealChanges) {
  FakeLogind logind(false);
  FakeScreenSaver saver(false);
  ASSERT_TRUE(logind.registered());
  ASSERT_TRUE(saver.registered());
  ScreenLockMonitor monitor;
  EXPECT_FALSE(monitor.isLocked());
  std::vector<bool> changes;
  QObject::connect(&monitor, &ScreenLockMonitor::lockedChanged, [&](bool locked) { changes.push_back(locked); });

  logind.setLockedHint(true);
  ASSERT_TRUE(waitUntil([&] { return monitor.isLocked(); }));
  logind.setLockedHint(false);
  ASSERT_TRUE(waitUntil([&] { return !monitor.isLocked(); }));
  // Repeats the value already sent, so it must add nothing to the list.
  logind.setLockedHint(false);
  saver.setActive(true);
  ASSERT_TRUE(waitUntil([&] { return monitor.isLocked(); }));
  saver.setActive(false);
  saver.setActive(false);
  ASSERT_TRUE(waitUntil([&] { return !monitor.isLocked(); }));
  settle();
  // Six calls leave four entries: the hint's true and false, then the saver's true and false. The
  // second false from each service changes nothing.
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

TEST(ScreenLockMonitor, ASignalFromAConnectionThatDoesNotOwnTheNameChangesNothing) {
  FakeLogind logind(false);
  FakeScreenSaver saver(false);
  ScreenLockMonitor monitor;
  int changes = 0;
  QObject::connect(&monitor, &ScreenLockMonitor::lockedChanged, [&](bool) { ++changes; });
  logind.spoofLockedHint(true);
  saver.spoofActive(true);
  settle();
  EXPECT_FALSE(monitor.isLocked());
  EXPECT_EQ(changes, 0);
}

TEST(SleepWakeMonitor, HoldsADelayInhibitorAndLetsGoOfItOnlyAfterTheSleepHandlers) {
  FakeLogind logind;
  SleepWakeMonitor monitor;
  EXPECT_TRUE(monitor.holdsInhibitor());
  EXPECT_EQ(logind.inhibitCalls(), 1);
  EXPECT_TRUE(logind.inhibitorHeld());

  std::vector<std::string> events;
  // The pipe is looked at inside the handler, because only there does it show whether the lock
  // outlasts the handlers; by the time the wait below returns it may be gone.
  QObject::connect(&monitor, &SleepWakeMonitor::willSleep, [&] {
    events.push_back(logind.inhibitorHeld() ? "sleep (held)" : "sleep (released)");
  });
  QObject::connect(&monitor, &SleepWakeMonitor::didWake, [&] { events.push_back("wake"); });

  logind.spoofPrepareForSleep(true);
  settle();
  EXPECT_TRUE(events.empty());

  logind.prepareForSleep(true);
  ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, (std::vector<std::string>{"sleep (held)"}));
  EXPECT_FALSE(monitor.holdsInhibitor());
  EXPECT_TRUE(waitUntil([&] { return !logind.inhibitorHeld(); }));

  logind.prepareForSleep(false);
  ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events.back(), "wake");
  EXPECT_TRUE(monitor.holdsInhibitor());
  // One call at construction and one after the wake: letting go closes the pipe, so the next sleep
  // needs a fresh lock.
  EXPECT_EQ(logind.inhibitCalls(), 2);
}

TEST(SleepWakeMonitor, HoldsAShutdownBackUntilTheQuitItStartsHasEndedTheProcess) {
  FakeLogind logind;
  auto monitor = std::make_unique<SleepWakeMonitor>();
  EXPECT_TRUE(monitor->holdsShutdownInhibitor());
  EXPECT_EQ(logind.inhibitCalls("shutdown"), 1);
  EXPECT_TRUE(logind.inhibitorHeld("shutdown"));

  int shutdowns = 0;
  bool heldDuringTheHandler = false;
  QObject::connect(monitor.get(), &SleepWakeMonitor::willShutDown, [&] {
    ++shutdowns;
    heldDuringTheHandler = logind.inhibitorHeld("shutdown");
  });
  logind.prepareForShutdown(true);
  ASSERT_TRUE(waitUntil([&] { return shutdowns == 1; }));
  EXPECT_TRUE(heldDuringTheHandler);
  settle();
  // The quit it started has not ended the process yet: the shutdown still waits.
  EXPECT_TRUE(monitor->holdsShutdownInhibitor());
  EXPECT_TRUE(logind.inhibitorHeld("shutdown"));
  // Sleep keeps its own inhibitor.
  EXPECT_TRUE(logind.inhibitorHeld("sleep"));

  // A shutdown that is called off finds the lock still held, so the count stays at 1, where a wake
  // had to take a second one.
  logind.prepareForShutdown(false);
  settle();
  EXPECT_EQ(logind.inhibitCalls("shutdown"), 1);

  // Destroying the monitor stands in for the end of the process. The fake outlives it and can see
  // the write end close.
  monitor.reset();
  EXPECT_TRUE(waitUntil([&] { return !logind.inhibitorHeld("shutdown"); }));
}

}  // namespace
}  // namespace platform::system
