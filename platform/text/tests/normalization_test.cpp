#include "platform/text/normalization.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(Normalization, ComposedAndDecomposedForms) {
  const std::string composed = "\xC3\xA9";       // é
  const std::string decomposed = "e\xCC\x81";    // e + U+0301
  EXPECT_EQ(Normalization::nfc(decomposed), composed);
  EXPECT_EQ(Normalization::nfd(composed), decomposed);
  EXPECT_EQ(Normalization::nfc("plain"), "plain");
  EXPECT_TRUE(Normalization::canonicallyEqual(composed, decomposed));
  EXPECT_FALSE(Normalization::canonicallyEqual(composed, "e"));
}

TEST(Normalization, CompatibilityFormsFoldWidthAndLigatures) {
  EXPECT_EQ(Normalization::nfkc("\xEF\xBC\xA1"), "A");           // fullwidth A
  EXPECT_EQ(Normalization::nfkd("\xEF\xAC\x81"), "fi");          // ﬁ ligature
  // Compatibility variants are not canonically equal.
  EXPECT_FALSE(Normalization::canonicallyEqual("\xEF\xBC\xA1", "A"));
}

}  // namespace
}  // namespace platform::text
