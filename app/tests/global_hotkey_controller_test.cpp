/*
 * Checks what a press of the global hotkey does in the different recorder states, and how the
 * preference registers and releases the key. Presses are simulated by calling the handler
 * directly, while the registration test goes through X11 grabbers. The handler's work is
 * asynchronous, so tests run the event loop until idle before judging results, and hold the fake
 * recorder open to look at the middle of an operation. Sounds and notifications are recorded, not
 * produced.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/global_hotkey_controller.h"
#include "app/tests/fake_recorder_control.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/x11/hot_key_grabber.h"

namespace {

using ostrel::GlobalHotkeyController;
using ostrel::RecorderPhase;
using ostrel::testing::FakeRecorderControl;
using Played = std::vector<std::string>;

// The controller takes references to the members above it, so it must stay declared last; it is
// then also destroyed first.
struct HotKeyFixture : ::testing::Test {
  platform::x11::HotKeyGrabber grabber;
  platform::audio::RecordingSoundPlayer sounds;
  platform::notify::FakeNotificationCenter notifications;
  FakeRecorderControl recorder;
  GlobalHotkeyController controller{grabber, sounds, notifications};

  void SetUp() override { controller.setRecorder(&recorder); }
  void settle() { platform::testing::runUntilIdle(); }
};

TEST_F(HotKeyFixture, APressStartsWhenIdleAndTinkFollowsTheRecordingPhase) {
  // Without the hold the start would finish within settle, and the state in between could not be
  // checked.
  recorder.holdOperations = true;
  controller.handleHotKey();
  settle();
  EXPECT_TRUE(controller.inFlight());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"start"}));
  EXPECT_TRUE(sounds.played().empty());  // nothing before the recorder is recording

  // While the start runs a press only beeps.
  controller.handleHotKey();
  EXPECT_EQ(sounds.played(), (Played{"beep"}));

  recorder.release();
  settle();
  EXPECT_FALSE(controller.inFlight());
  EXPECT_EQ(sounds.played(), (Played{"beep", "Tink"}));
  // Two presses but one query: the press that only beeped did not ask for the grant.
  EXPECT_EQ(recorder.grantQueries, 1);
  EXPECT_TRUE(notifications.added().empty());
}

TEST_F(HotKeyFixture, APressWhileRecordingPopsBeforeTheStopWithReasonManual) {
  recorder.setPhase(RecorderPhase::recording);
  recorder.holdOperations = true;
  controller.handleHotKey();
  settle();
  EXPECT_EQ(sounds.played(), (Played{"Pop"}));
  // The stop is still held here, so the sound came before the phase changed.
  EXPECT_EQ(recorder.phase(), RecorderPhase::recording);
  recorder.release();
  settle();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"stop:manual"}));
  EXPECT_EQ(recorder.phase(), RecorderPhase::idle);
  EXPECT_FALSE(controller.inFlight());
}

TEST_F(HotKeyFixture, PressesWhileFinalizingOrWhileAStartRunsElsewhereOnlyBeep) {
  recorder.setPhase(RecorderPhase::finalizing);
  controller.handleHotKey();
  recorder.setPhase(RecorderPhase::idle);
  // This start was not made through the controller, so the beep must come from the recorder's own
  // flag and inFlight stays false.
  recorder.setStarting(true);
  controller.handleHotKey();
  settle();
  EXPECT_EQ(sounds.played(), (Played{"beep", "beep"}));
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_FALSE(controller.inFlight());
}

TEST_F(HotKeyFixture, AFailedStartIsNotifiedUnlessItWaitsForTheScreenRecordingGrant) {
  // A body of nullopt means that no notification is expected, which holds only for a missing grant
  // together with a pending request. The other rows expect one: the error text is used when there
  // is some, and the general sentence when it is empty or absent. In the second row, for example,
  // granted is true, so the pending request does not silence the failure, and the empty error
  // gives the general sentence.
  struct Case {
    bool granted;
    bool pending;
    std::optional<std::string> lastError;
    std::optional<std::string> body;
  } cases[] = {
      {true, false, std::string("マイクが使えません"), std::string("マイクが使えません")},
      {true, true, std::string(""), std::string("録音を開始できませんでした。")},
      {false, false, std::nullopt, std::string("録音を開始できませんでした。")},
      // Parked for the permission flow: no sound and no notification.
      {false, true, std::string("x"), std::nullopt},
  };
  for (const auto& c : cases) {
    // Fresh recorders of sounds and notifications for this row, so the counts below don't include
    // earlier rows.
    platform::notify::FakeNotificationCenter center;
    platform::audio::RecordingSoundPlayer played;
    FakeRecorderControl failing;
    failing.startSucceeds = false;
    failing.granted = c.granted;
    failing.pendingStart = c.pending;
    failing.setLastError(c.lastError);
    GlobalHotkeyController hotkey(grabber, played, center);
    hotkey.setRecorder(&failing);
    hotkey.handleHotKey();
    // The start has to finish here, before the fake and the controller go out of scope at the end
    // of the iteration.
    settle();
    EXPECT_TRUE(played.played().empty());
    EXPECT_FALSE(hotkey.inFlight());
    if (!c.body) {
      EXPECT_TRUE(center.added().empty());
      continue;
    }
    ASSERT_EQ(center.added().size(), 1u);
    EXPECT_EQ(center.added()[0].identifier, "ostrel.hotkey.start-failed");
    EXPECT_EQ(center.added()[0].title, "録音を開始できませんでした");
    EXPECT_EQ(center.added()[0].body, *c.body);
    EXPECT_FALSE(center.added()[0].sound);
  }
}

TEST_F(HotKeyFixture, WithoutTheRecorderPressesAreIgnoredSilently) {
  GlobalHotkeyController lonely(grabber, sounds, notifications);
  lonely.handleHotKey();
  {
    // The recorder is destroyed at the end of this block while the controller still has it set;
    // the next press must notice that and do nothing.
    FakeRecorderControl gone;
    lonely.setRecorder(&gone);
  }
  lonely.handleHotKey();
  settle();
  EXPECT_TRUE(sounds.played().empty());
}

TEST_F(HotKeyFixture, ThePreferenceRegistersAndAHeldCombinationFailsRegistration) {
  platform::DefaultsStore defaults;
  // Registers a fallback value only, so the preference counts as on until setBool stores something
  // else.
  defaults.registerDefaults({{GlobalHotkeyController::kEnabledKey, true}});
  controller.applyPreference(defaults);
  ASSERT_TRUE(controller.isRegistered());
  EXPECT_FALSE(controller.registrationFailed());
  controller.registerHotKey();  // a second registration changes nothing
  EXPECT_TRUE(controller.isRegistered());

  // Another client already holds the combination.
  platform::x11::HotKeyGrabber otherGrabber;
  GlobalHotkeyController other(otherGrabber, sounds, notifications);
  other.applyPreference(defaults);
  EXPECT_FALSE(other.isRegistered());
  EXPECT_TRUE(other.registrationFailed());

  // Switching the preference off releases the key and clears the failure.
  defaults.setBool(GlobalHotkeyController::kEnabledKey, false);
  // The holder lets go first. The other controller had nothing registered, so applying the
  // preference there only clears its failure.
  controller.applyPreference(defaults);
  other.applyPreference(defaults);
  EXPECT_FALSE(controller.isRegistered());
  EXPECT_FALSE(other.registrationFailed());
  // Only the second controller applies the preference again. The first one stays released, which
  // leaves the combination free to take.
  defaults.setBool(GlobalHotkeyController::kEnabledKey, true);
  other.applyPreference(defaults);
  EXPECT_TRUE(other.isRegistered());

  // Under the test host nothing is registered and a failure is cleared.
  qputenv("XCTestConfigurationFilePath", "1");
  // The combination is still held by the other controller, so an attempt to register would fail
  // and set the failure flag. Both flags being false shows that no attempt counted.
  GlobalHotkeyController underTests(grabber, sounds, notifications);
  underTests.applyPreference(defaults);
  // The environment belongs to the whole process, so the variable is removed before the checks and
  // can't affect later tests.
  qunsetenv("XCTestConfigurationFilePath");
  EXPECT_FALSE(underTests.isRegistered());
  EXPECT_FALSE(underTests.registrationFailed());
}

}  // namespace
