/*
 * Checks cutting text to a limit of UTF-16 units, with one table serving both the prefix and the
 * suffix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/utf16_fitting.h"

namespace platform::text {
namespace {

TEST(Utf16Fitting, CutsWholeCharactersFromEitherEnd) {
  const std::string emoji = "\xF0\x9F\x98\x80";      // two UTF-16 units
  const std::string accented = "e\xCC\x81";         // two code points, one character
  const std::string kanji = "\xE4\xBC\x9A";         // one unit
  struct Case {
    std::ptrdiff_t limit;
    std::string text;
    std::string prefix;
    std::string suffix;
  };
  // Cutting stops at the first character that does not fit and never skips over it: with limit 1,
  // emoji + "a" has an empty prefix, though "a" alone would fit. With limit 3, "a" + accented +
  // "b" keeps 1 + 2 units in front and 2 + 1 at the end.
  const std::vector<Case> cases = {
      {5, "abc", "abc", "abc"},
      {3, "abc", "abc", "abc"},
      {0, "abc", "", ""},
      {-1, "abc", "", ""},
      {1, emoji + "a", "", "a"},
      {2, emoji + "a", emoji, "a"},
      {1, "a" + emoji, "a", ""},
      {1, accented + "x", "", "x"},
      {2, accented + "x", accented, "x"},
      {3, "a" + accented + "b", "a" + accented, accented + "b"},
      {2, kanji + kanji + kanji, kanji + kanji, kanji + kanji},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefixFittingUTF16(c.limit, c.text), c.prefix) << c.limit << " " << c.text;
    EXPECT_EQ(suffixFittingUTF16(c.limit, c.text), c.suffix) << c.limit << " " << c.text;
  }
}

}  // namespace
}  // namespace platform::text
