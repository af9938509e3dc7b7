/*
 * Checks trimming, splitting and the joining of lines, with ASCII and wider Unicode spaces mixed.
 */
#include "platform/text/whitespace.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(Whitespace, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trimWhitespace(" \t\u3000定例\n "), "定例");
  EXPECT_EQ(trimWhitespace("\u3000 \n"), "");
  EXPECT_EQ(trimWhitespace("a b"), "a b");
  // A run of mixed whitespace separates once, and the ends yield no empty pieces.
  EXPECT_EQ(splitAtWhitespace("  abc\u3000定例\t\n x  "), (std::vector<std::string>{"abc", "定例", "x"}));
  EXPECT_TRUE(splitAtWhitespace(" \u2003\u3000 ").empty());
}

TEST(Whitespace, EveryKindOfLineBreakBecomesOneSpace) {
  // CR LF is one break, but two breaks in a row give two spaces. Other whitespace stays, and
  // breaks at the ends are not trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"a\nb", "a b"},           {"a\r\nb", "a b"},        {"a\rb", "a b"},
      {"a\n\nb", "a  b"},        {"a\r\n\r\nb", "a  b"},   {"a\u2028b\u2029c", "a b c"},
      {"a\u0085b\vc\fd", "a b c d"}, {"\n定例\t\u3000x\n", " 定例\t\u3000x "}, {"", ""},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(onOneLine(text), line) << text;
}

}  // namespace
}  // namespace platform::text
