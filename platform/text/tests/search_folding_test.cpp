/*
 * Checks substring search on folded text, with the variant spelling now in the haystack and now in
 * the needle, since both sides are folded.
 */
#include "platform/text/search_folding.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

struct FoldCase {
  const char* haystack;
  const char* needle;
  bool found;
};

TEST(SearchFolding, IgnoresCaseDiacriticsAndWidth) {
  // Half-width ｶﾀｶﾅ agrees with カタカナ, and ß with "SS". A partial overlap is not enough: 定例会議 holds
  // 会議 but not 会議室.
  const FoldCase cases[] = {
      {"Weekly Sync", "weekly", true},
      {"Café Meeting", "cafe", true},
      {"cafe meeting", "CAFÉ", true},
      {"ＡＢＣ商事", "abc", true},
      {"abc商事", "ＡＢＣ", true},
      {"ｶﾀｶﾅ会議", "カタカナ", true},
      {"カタカナ会議", "ｶﾀｶﾅ", true},
      {"Ｚｏｏｍ定例", "zoom", true},
      {"Straße", "STRASSE", true},
      {"定例会議", "会議室", false},
      {"", "a", false},
      {"anything", "", true},
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(SearchFolding::contains(c.haystack, c.needle), c.found) << c.haystack << " / " << c.needle;
  }
}

}  // namespace
}  // namespace platform::text
