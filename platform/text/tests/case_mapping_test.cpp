/*
 * Pins case mappings that may lengthen the text, and an uppercase test that refuses digits, kanji
 * and empty text.
 */
#include "platform/text/case_mapping.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(CaseMapping, FullMappingsOfTheRootLocale) {
  EXPECT_EQ(CaseMapping::uppercased("hello wörld"), "HELLO WÖRLD");
  EXPECT_EQ(CaseMapping::uppercased("ß"), "SS");
  EXPECT_EQ(CaseMapping::lowercased("ÉCOLE Dr"), "école dr");
  // U+0130 becomes i and the combining dot U+0307; Turkish rules would give a plain i.
  EXPECT_EQ(CaseMapping::lowercased("İ"), "i\xCC\x87");
  EXPECT_TRUE(CaseMapping::isUppercase("J"));
  EXPECT_TRUE(CaseMapping::isUppercase("É"));
  EXPECT_FALSE(CaseMapping::isUppercase("j"));
  EXPECT_FALSE(CaseMapping::isUppercase("3"));
  EXPECT_FALSE(CaseMapping::isUppercase("日"));
  EXPECT_FALSE(CaseMapping::isUppercase(""));
}

}  // namespace
}  // namespace platform::text
