/*
 * Checks how UTF-8 text splits into user-perceived characters, and how its length in UTF-16 units
 * is counted and kept through conversion.
 */
#include <gtest/gtest.h>

#include "platform/text/graphemes.h"
#include "platform/text/utf16.h"

namespace platform::text {
namespace {

TEST(Graphemes, ClustersKeepCombiningMarksEmojiAndFlagsWhole) {
  struct Case {
    std::string text;
    std::vector<std::string> clusters;
  };
  // A cluster may hold several scalars: the flag is two scalars in eight bytes, and CR LF stays
  // together. Empty text has no clusters.
  const std::vector<Case> cases = {
      {"", {}},
      {"abc", {"a", "b", "c"}},
      {"e\xCC\x81x", {"e\xCC\x81", "x"}},                                  // e + combining acute
      {"\xF0\x9F\x98\x80!", {"\xF0\x9F\x98\x80", "!"}},                    // emoji outside the BMP
      {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"}},  // flag: two regional indicators
      {"\xE4\xBC\x9A\xE8\xAD\xB0", {"\xE4\xBC\x9A", "\xE8\xAD\xB0"}},      // 会議
      {"\r\n.", {"\r\n", "."}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view cluster : Graphemes::split(c.text)) got.emplace_back(cluster);
    EXPECT_EQ(got, c.clusters) << c.text;
    // count has to agree with the number of pieces split gives.
    EXPECT_EQ(Graphemes::count(c.text), c.clusters.size()) << c.text;
  }
}

TEST(Utf16, LengthCountsSurrogatePairsAndRoundTrips) {
  EXPECT_EQ(Utf16::length(""), 0u);
  EXPECT_EQ(Utf16::length("abc"), 3u);
  EXPECT_EQ(Utf16::length("\xE4\xBC\x9A"), 1u);
  // U+1F600 lies above U+FFFF and so needs a surrogate pair.
  EXPECT_EQ(Utf16::length("\xF0\x9F\x98\x80"), 2u);
  EXPECT_EQ(Utf16::length("\xFF"), 1u);
  const std::string mixed = "a\xF0\x9F\x98\x80\xE4\xBC\x9A";
  EXPECT_EQ(Utf16::toUtf8(Utf16::fromUtf8(mixed)), mixed);
  // The mixed text takes 1 + 2 + 1 = 4 units, and the converted string must have exactly the size
  // length reports.
  EXPECT_EQ(Utf16::fromUtf8(mixed).size(), Utf16::length(mixed));
}

}  // namespace
}  // namespace platform::text
