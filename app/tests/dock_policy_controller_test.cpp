/*
 * Checks how open windows and the always setting together decide between the regular and the
 * accessory activation policy. The tests drive the controller through its open, close and refresh
 * calls, or through an accessor attached to a real QWindow, and read the outcome from the policy
 * object. Changing the setting alone is not expected to move the policy; the tests call refresh or
 * close a window first.
 */
#include <gtest/gtest.h>

#include <QWindow>

#include "app/dock_policy_controller.h"

namespace {

using ostrel::DockPolicyController;
using Policy = platform::ui::ActivationPolicy::Policy;

// The controller is built from the policy and the defaults, so it must stay declared after them.
struct DockFixture : ::testing::Test {
  platform::ui::ActivationPolicy policy;
  platform::DefaultsStore defaults;
  DockPolicyController controller{policy, defaults};
  // Only the addresses matter: they stand for two distinct windows, and the values are never read.
  int a = 0, b = 0;
  void setAlways(bool on) { defaults.setBool(DockPolicyController::kAlwaysKey, on); }
};

TEST_F(DockFixture, WithoutTheAlwaysSettingTheIconFollowsTheOpenWindows) {
  setAlways(false);
  controller.refresh();
  EXPECT_EQ(policy.policy(), Policy::accessory);

  controller.windowDidOpen(&a);
  EXPECT_EQ(policy.policy(), Policy::regular);
  EXPECT_EQ(policy.activationCount(), 1);
  controller.windowDidOpen(&a);  // the same window again: nothing, no activation
  EXPECT_EQ(policy.activationCount(), 1);
  controller.windowDidOpen(&b);
  EXPECT_EQ(policy.activationCount(), 2);

  controller.refresh();  // windows open: unchanged
  EXPECT_EQ(policy.policy(), Policy::regular);
  controller.windowDidClose(&a);
  EXPECT_EQ(policy.policy(), Policy::regular);
  // Closing a window that was never opened must not use up the count that b still holds.
  int never = 0;
  controller.windowDidClose(&never);
  EXPECT_EQ(policy.policy(), Policy::regular);
  controller.windowDidClose(&b);
  EXPECT_EQ(policy.policy(), Policy::accessory);
}

TEST_F(DockFixture, WithTheAlwaysSettingTheIconStaysAndNewWindowsStillActivate) {
  setAlways(true);
  // Starting from accessory makes refresh prove that it switches the policy itself.
  policy.set(Policy::accessory);
  controller.refresh();
  EXPECT_EQ(policy.policy(), Policy::regular);
  controller.windowDidOpen(&a);
  controller.windowDidClose(&a);
  EXPECT_EQ(policy.policy(), Policy::regular);
  EXPECT_EQ(policy.activationCount(), 1);

  // Switched off while a window is open: nothing until the last one closes.
  controller.windowDidOpen(&b);
  setAlways(false);
  controller.refresh();
  EXPECT_EQ(policy.policy(), Policy::regular);
  controller.windowDidClose(&b);
  EXPECT_EQ(policy.policy(), Policy::accessory);
}

TEST_F(DockFixture, TheAccessorCountsAWindowOnceAndCallsOnCloseAfterThePolicyDecision) {
  setAlways(false);
  QWindow window;
  std::vector<Policy> atClose;
  // The callback records the policy at the moment it runs, so finding accessory there shows that
  // the decision came first.
  new ostrel::DockPolicyAccessor(controller, &window, [&] { atClose.push_back(policy.policy()); });
  window.show();
  window.show();
  EXPECT_EQ(controller.openWindowCount(), 1u);
  EXPECT_EQ(policy.policy(), Policy::regular);
  window.hide();
  EXPECT_EQ(controller.openWindowCount(), 0u);
  EXPECT_EQ(atClose, (std::vector<Policy>{Policy::accessory}));
  // Hiding a window that is already hidden must not report a second close.
  window.hide();
  EXPECT_EQ(atClose.size(), 1u);
}

}  // namespace
