/*
 * Checks how the raw setting text becomes an echo cancellation mode, and whether cancellation is
 * then on with and without an echo path.
 */
#include "capture/echo_cancellation_mode.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Matching is case-sensitive. Unknown text parses to no mode but acts like "auto": on with an echo
// path, off with headphones.
TEST(EchoCancellationModeTest, ParsingIsExactAndUnknownFollowsTheRoute) {
  struct Case {
    const char* raw;
    std::optional<EchoCancellationMode> mode;
    bool withEchoPath;
    bool withHeadphones;
  };
  const Case cases[] = {
      {"auto", EchoCancellationMode::automatic, true, false},
      {"on", EchoCancellationMode::on, true, true},
      {"off", EchoCancellationMode::off, false, false},
      {"On", std::nullopt, true, false},
      {"AUTO", std::nullopt, true, false},
      {"", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(echoCancellationModeFromRaw(c.raw), c.mode) << c.raw;
    EXPECT_EQ(echoCancellationEnabled(c.raw, true), c.withEchoPath) << c.raw;
    EXPECT_EQ(echoCancellationEnabled(c.raw, false), c.withHeadphones) << c.raw;
    // Only text that parsed has a raw value to compare.
    if (c.mode) {
      EXPECT_EQ(rawValue(*c.mode), c.raw);
    }
  }
}

}  // namespace
}  // namespace ostrel
