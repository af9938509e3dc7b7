/*
 * Checks that the registered defaults have 14 entries, that a value set before registration
 * survives it, and that an unregistered key stays without a value.
 */
#include <gtest/gtest.h>

#include "app/app_defaults.h"

namespace {

TEST(AppDefaults, FourteenDefaultsAreRegisteredAndAUserValueWins) {
  const auto& all = ostrel::registeredAppDefaults();
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all.front().first, "autoStopWhenAway");
  EXPECT_EQ(all.back().first, "syncMicMuteWithMeet");

  platform::DefaultsStore defaults;
  // Set before registering, so the loop expects false for this key and true for every other
  // boolean default.
  defaults.setBool("showDockIconAlways", false);
  ostrel::registerAppDefaults(defaults);
  int booleans = 0;
  for (const auto& [key, value] : all) {
    if (value.is_boolean()) {
      ++booleans;
      EXPECT_EQ(defaults.boolForKey(key), key != "showDockIconAlways") << key;
    }
  }
  EXPECT_EQ(booleans, 12);
  EXPECT_EQ(defaults.stringForKey("com.ostrel.echoCancellationMode"), "auto");
  EXPECT_EQ(defaults.stringForKey("com.ostrel.summaryStyle"), "general");
  EXPECT_FALSE(defaults.object("someOtherKey").has_value());
}

}  // namespace
