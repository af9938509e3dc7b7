/*
 * Pins down how environment text becomes typed values, first through the pure parsers and then
 * through the lookups that read a real variable. A parser answers nullopt for text it can't take
 * whole, and a lookup turns that into the caller's default. The lookup test reuses one variable
 * name, so each block holds its own ScopedEnv.
 */
#include "vantrel/shared/environment_overrides.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

TEST(EnvironmentOverrides, IntegerText) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  } cases[] = {{"7", 7},         {"+7", 7},     {"-2", -2},    {"7.0", std::nullopt},
               {" 7", std::nullopt}, {"", std::nullopt}, {"+-7", std::nullopt}, {"-", std::nullopt},
               {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
               {"5.0", std::nullopt}, {"7 ", std::nullopt}};
  // Text one past INT64_MAX gives nullopt, neither clamped nor wrapped.
  for (const auto& c : cases) EXPECT_EQ(parseEnvironmentInteger(c.text), c.value) << c.text;
}

TEST(EnvironmentOverrides, DecimalText) {
  EXPECT_EQ(parseEnvironmentFloat("1e1"), 10.0f);
  // Exact comparison: the parser has to land on the same float as the literal.
  EXPECT_EQ(parseEnvironmentFloat("0.7"), 0.7f);
  EXPECT_EQ(parseEnvironmentFloat("-0.25"), -0.25f);
  EXPECT_EQ(parseEnvironmentFloat("2,5"), std::nullopt);
  EXPECT_EQ(parseEnvironmentFloat(""), std::nullopt);
  EXPECT_EQ(parseEnvironmentFloat(" 1"), std::nullopt);
  EXPECT_EQ(parseEnvironmentFloat("1 "), std::nullopt);
  EXPECT_EQ(parseEnvironmentFloat("abc"), std::nullopt);
  EXPECT_EQ(parseEnvironmentDouble("0.1"), 0.1);
}

TEST(EnvironmentOverrides, FlagText) {
  for (const char* yes : {"1", "true", "TRUE", "Yes", "on"}) EXPECT_EQ(parseEnvironmentFlag(yes), true) << yes;
  for (const char* no : {"0", "false", "No", "Off", "OFF"}) EXPECT_EQ(parseEnvironmentFlag(no), false) << no;
  // Only 1 and 0 count as numeric flags, so "2" is unreadable, not true.
  for (const char* other : {"", " true", "maybe", "2"}) EXPECT_EQ(parseEnvironmentFlag(other), std::nullopt) << other;
}

TEST(EnvironmentOverrides, UnsetOrUnreadableVariablesKeepTheBuiltInValue) {
  {
    platform::testing::ScopedEnv unset("VANTREL_TEST_VALUE", nullptr);
    EXPECT_FALSE(environmentHas("VANTREL_TEST_VALUE"));
    EXPECT_EQ(environmentInteger("VANTREL_TEST_VALUE", 1), 1);
    EXPECT_EQ(environmentFloat("VANTREL_TEST_VALUE", 2.0f), 2.0f);
    EXPECT_EQ(environmentFlag("VANTREL_TEST_VALUE", true), true);
  }
  {
    // One text, three outcomes: the integer falls back to 1, the float reads 5.0, the flag keeps
    // its default.
    platform::testing::ScopedEnv set("VANTREL_TEST_VALUE", "5.0");
    EXPECT_EQ(environmentInteger("VANTREL_TEST_VALUE", 1), 1);
    EXPECT_EQ(environmentFloat("VANTREL_TEST_VALUE", 2.0f), 5.0f);
    EXPECT_EQ(environmentFlag("VANTREL_TEST_VALUE", true), true);
  }
  {
    platform::testing::ScopedEnv empty("VANTREL_TEST_VALUE", "");
    // Set but empty still counts as present, yet a number read from it falls back.
    EXPECT_TRUE(environmentHas("VANTREL_TEST_VALUE"));
    EXPECT_EQ(environmentText("VANTREL_TEST_VALUE"), "");
    EXPECT_EQ(environmentDouble("VANTREL_TEST_VALUE", 0.5), 0.5);
  }
  {
    platform::testing::ScopedEnv off("VANTREL_TEST_VALUE", "Off");
    // The default is true, so false can only have come from the variable.
    EXPECT_EQ(environmentFlag("VANTREL_TEST_VALUE", true), false);
  }
}

}  // namespace
}  // namespace vantrel
