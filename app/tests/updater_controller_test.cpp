/*
 * Covers update reminders at two levels: the policy as pure functions over a state, and the
 * controller that feeds it events from the updater. The controller tests share a fixture of fakes;
 * they drive the updater, the recorder or the clock, call `settle()` so that queued work is
 * delivered, and then read the notifications, the stored defaults or the reminder state. Without
 * that call a check could run before the controller has reacted. Time moves only when a test
 * advances the manual clock.
 */
#include <gtest/gtest.h>

#include "app/tests/fake_recorder_control.h"
#include "app/updater_controller.h"
#include "platform/clock/manual_clock.h"
#include "platform/notify/notification_center.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"

namespace {

namespace P = ostrel::UpdateReminderPolicy;
using P::Event;
using P::State;

// The first text is the version shown to the user and the second the build, which the policy
// compares.
const P::PendingUpdate kV9{"1.9", "9"};
const P::PendingUpdate kV10{"1.10", "10"};
const platform::Date kT0 = platform::Date::fromUnixSeconds(1748768400.0);

TEST(UpdateReminderPolicy, ReduceRowByRow) {
  // The fields are, in order, the pending update, whether it may be announced, whether it is being
  // installed, and the last announcement.
  State pendingEligible{kV9, true, false, std::nullopt};
  State installing{kV9, false, true, std::nullopt};
  P::LastNotified last{"8", kT0};
  struct Row {
    const char* name;
    State before;
    Event event;
    State after;
  };
  // A finished cycle is read together with the installing flag. Without an error it clears the
  // pending update only if an install was under way; with an error the update stays pending, but
  // it is no longer eligible for an announcement. An announcement is recorded with the pending
  // build, so without a pending update there is nothing to record.
  const Row rows[] = {
      {"scheduled find", {}, Event::found(kV9, false), {kV9, true, false, std::nullopt}},
      {"user-initiated find is never eligible", {}, Event::found(kV9, true), {kV9, false, false, std::nullopt}},
      {"find clears installing", installing, Event::found(kV10, false), {kV10, true, false, std::nullopt}},
      {"skip drops it", pendingEligible, Event::userChoice(P::Choice::skip), {}},
      {"dismiss changes nothing", pendingEligible, Event::userChoice(P::Choice::dismiss), pendingEligible},
      {"install", pendingEligible, Event::userChoice(P::Choice::install), installing},
      {"cycle without install", pendingEligible, Event::cycleFinished(false), pendingEligible},
      {"installed", installing, Event::cycleFinished(false), {std::nullopt, false, false, std::nullopt}},
      {"failed install stays pending", installing, Event::cycleFinished(true), {kV9, false, false, std::nullopt}},
      {"notified without pending", {}, Event::notified(kT0), {}},
      {"notified", pendingEligible, Event::notified(kT0), {kV9, true, false, P::LastNotified{"9", kT0}}},
      {"not found keeps the last announcement", {kV9, true, true, last}, Event::notFound(), {std::nullopt, false, false, last}},
  };
  for (const auto& r : rows) EXPECT_EQ(P::reduce(r.before, r.event), r.after) << r.name;
}

TEST(UpdateReminderPolicy, ShouldNotifyBuildsAndTheDay) {
  State s{kV9, true, false, P::LastNotified{"9", kT0}};
  // The same build is held back for a full day: 86399 seconds are too few and 86400 are enough.
  EXPECT_FALSE(P::shouldNotify(s, false, kT0.addingSeconds(86399)));
  EXPECT_TRUE(P::shouldNotify(s, false, kT0.addingSeconds(86400)));
  // The day has passed, but the second argument says the recorder is busy, and that alone holds
  // the reminder back.
  EXPECT_FALSE(P::shouldNotify(s, true, kT0.addingSeconds(90000)));
  // "10" after "9" at once, though a plain text comparison puts it first.
  s.pending = kV10;
  // A newer build does not wait for the day to pass; one second is enough.
  EXPECT_TRUE(P::shouldNotify(s, false, kT0.addingSeconds(1)));
  // Build 8 is older than the announced 9, so it gets no such exception.
  s.pending = P::PendingUpdate{"1.8", "8"};
  EXPECT_FALSE(P::shouldNotify(s, false, kT0.addingSeconds(1)));
  // An update that is not eligible stays silent even when nothing has been announced before.
  s.notifyEligible = false;
  s.lastNotified.reset();
  EXPECT_FALSE(P::shouldNotify(s, false, kT0));
  s.notifyEligible = true;
  EXPECT_TRUE(P::shouldNotify(s, false, kT0));
  EXPECT_FALSE(P::shouldNotify({}, false, kT0));

  EXPECT_GT(P::compareNumerically("1.10", "1.9"), 0);
  // Runs of digits compare by value, so leading zeros make no difference.
  EXPECT_EQ(P::compareNumerically("007", "7"), 0);
  EXPECT_LT(P::compareNumerically("9a", "9b"), 0);
  EXPECT_EQ(P::choiceFromCode(0), P::Choice::skip);
  EXPECT_EQ(P::choiceFromCode(1), P::Choice::install);
  EXPECT_EQ(P::choiceFromCode(2), P::Choice::dismiss);
  // Codes outside 0 to 2 give no choice, and the controller ignores them.
  EXPECT_EQ(P::choiceFromCode(3), std::nullopt);
}

// Holds the collaborators as members, so they outlive the controller that each test creates as a
// local. Nothing is built in advance: a test calls `make()` itself and can fill the defaults
// first.
class UpdaterFixture : public ::testing::Test {
 protected:
  std::unique_ptr<ostrel::UpdaterController> make() {
    auto c = std::make_unique<ostrel::UpdaterController>(updater, defaults, notifications, clock);
    // Connects the recorder, whose phase and starting flag decide whether a reminder has to wait.
    c->observeBusy(&recorder);
    return c;
  }
  void settle() { platform::testing::runUntilIdle(); }

  platform::ManualClock clock;
  platform::DefaultsStore defaults;
  platform::notify::FakeNotificationCenter notifications;
  platform::update::FakeUpdater updater;
  ostrel::testing::FakeRecorderControl recorder;
};

TEST_F(UpdaterFixture, AScheduledFindIsAnnouncedAndStoredAUserFindIsNot) {
  auto c = make();
  // The last argument marks a find the user asked for, which is not announced.
  updater.find("2.0", "20", true);
  settle();
  EXPECT_TRUE(notifications.added().empty());
  updater.find("2.0", "20", false);
  settle();
  ASSERT_EQ(notifications.added().size(), 1u);
  const auto& n = notifications.added().front();
  EXPECT_EQ(n.identifier, "ostrel.update.available");
  EXPECT_EQ(n.title, "ostrel レコーダー 2.0 が利用できます");
  EXPECT_EQ(n.body, "クリックして内容を確認し、アップデートしてください。");
  EXPECT_EQ(n.categoryIdentifier, "OSTREL_UPDATE");
  EXPECT_EQ(defaults.stringForKey("updateReminder.lastNotifiedBuild"), "20");
  // The stored time comes from the manual clock, so it can be compared exactly.
  EXPECT_EQ(defaults.dateForKey("updateReminder.lastNotifiedAt"), clock.date());
  // The same build again within the day is held back.
  updater.find("2.0", "20", false);
  settle();
  EXPECT_EQ(notifications.added().size(), 1u);
  // Exactly one day later the same build is due again.
  clock.advanceSeconds(86400);
  updater.find("2.0", "20", false);
  settle();
  EXPECT_EQ(notifications.added().size(), 2u);
}

TEST_F(UpdaterFixture, AFindWhileRecordingWaitsUntilTheRecorderIsIdle) {
  auto c = make();
  recorder.setPhase(ostrel::RecorderPhase::recording);
  updater.find("2.0", "20", false);
  settle();
  EXPECT_TRUE(notifications.added().empty());
  recorder.setPhase(ostrel::RecorderPhase::finalizing);
  settle();
  EXPECT_TRUE(notifications.added().empty());
  recorder.setPhase(ostrel::RecorderPhase::idle);
  // An idle phase is not enough while a recording is starting; the reminder waits for both
  // conditions.
  recorder.setStarting(true);
  settle();
  EXPECT_TRUE(notifications.added().empty());
  recorder.setStarting(false);
  settle();
  // The find is not repeated: the pending one is announced as soon as the recorder becomes free.
  EXPECT_EQ(notifications.added().size(), 1u);
}

TEST_F(UpdaterFixture, TheStoredAnnouncementIsRestoredFirstAndUnauthorisedStillRecords) {
  defaults.setString("updateReminder.lastNotifiedBuild", "20");
  defaults.setDate("updateReminder.lastNotifiedAt", clock.date());
  // The defaults have to be set before this line, because the restored announcement is checked
  // before any find arrives.
  auto c = make();
  ASSERT_TRUE(c->reminderState().lastNotified);
  EXPECT_EQ(c->reminderState().lastNotified->build, "20");
  updater.find("2.0", "20", false);
  settle();
  EXPECT_TRUE(notifications.added().empty());

  notifications.setStatus(platform::notify::AuthorizationStatus::denied);
  // Build 21 is newer and therefore due. With notifications denied nothing is posted, yet the
  // build is stored as announced, which starts its day of waiting.
  updater.find("2.1", "21", false);
  settle();
  EXPECT_TRUE(notifications.added().empty());
  EXPECT_EQ(defaults.stringForKey("updateReminder.lastNotifiedBuild"), "21");

  // A build without a date restores nothing.
  platform::DefaultsStore other;
  other.setString("updateReminder.lastNotifiedBuild", "20");
  ostrel::UpdaterController d(updater, other, notifications, clock);
  EXPECT_FALSE(d.reminderState().lastNotified);
}

TEST_F(UpdaterFixture, ChoicesCyclesAndAttentionArriveAsEvents) {
  auto c = make();
  updater.find("2.0", "20", true);
  // Code 7 matches no choice, so the pending update survives.
  Q_EMIT updater.userChoice(7);
  settle();
  EXPECT_TRUE(c->reminderState().pending);
  // Code 1 is install. Together with a cycle that finishes without an error it clears the pending
  // update, which depends on the two arriving in this order.
  Q_EMIT updater.userChoice(1);
  Q_EMIT updater.cycleFinished(false);
  settle();
  EXPECT_FALSE(c->reminderState().pending);
  Q_EMIT updater.userAttention();
  settle();
  // Once the user has seen the update, the delivered notification is withdrawn by its identifier.
  EXPECT_EQ(notifications.removedDelivered(), std::vector<std::string>{"ostrel.update.available"});
  updater.setCanCheck(true);
  settle();
  EXPECT_TRUE(c->canCheckForUpdates());
}

}  // namespace
