#include "platform/text/whitespace.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(Whitespace, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trimWhitespace(" \t\u3000定例\n "), "定例");
  EXPECT_EQ(trimWhitespace("\u3000 \n"), "");
  EXPECT_EQ(trimWhitespace("a b"), "a b");
  EXPECT_EQ(splitAtWhitespace("  abc\u3000定例\t\n x  "), (std::vector<std::string>{"abc", "定例", "x"}));
  EXPECT_TRUE(splitAtWhitespace(" \u2003\u3000 ").empty());
}

}  // namespace
}  // namespace platform::text
