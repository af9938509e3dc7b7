/*
 * Checks decoding, validation and encoding of UTF-8, then which scalars NFC leaves as they are.
 */
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include "platform/text/normalization.h"

namespace platform::text {
namespace {

TEST(Utf8, DecodesEveryLengthAndEncodesBack) {
  // One scalar of each encoded length, from one byte to four.
  const std::string text = "a\xC3\xA9\xE2\x96\x81\xF0\x9F\x98\x80";  // a é ▁ 😀
  const auto scalars = Utf8::decodeStrict(text);
  ASSERT_TRUE(scalars.has_value());
  EXPECT_EQ(*scalars, (std::u32string{U'a', U'\u00E9', U'\u2581', U'\U0001F600'}));
  EXPECT_EQ(Utf8::encode(*scalars), text);
}

TEST(Utf8, IllFormedSequencesAreRefused) {
  // C0 AF and E0 80 AF would both decode to U+002F, which fits in one byte. ED A0 80 would give
  // the surrogate U+D800, and F4 90 80 80 would give U+110000.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"stray continuation", "\x80"},
      {"lead byte then a plain byte", "\xC3\x28"},
      {"overlong two-byte form", "\xC0\xAF"},
      {"overlong three-byte form", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"cut short", "\xE2\x96"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Utf8::isValid(c.bytes)) << c.name;
    EXPECT_FALSE(Utf8::decodeStrict(c.bytes).has_value()) << c.name;
  }
  // The lenient decoder replaces only the lead byte C3; the byte after it is then read on its own
  // as "(".
  EXPECT_EQ(Utf8::decode("\xC3\x28"), (std::u32string{U'\uFFFD', U'('}));
}

TEST(Normalization, StableScalarsNeedNoNfcPass) {
  EXPECT_TRUE(Normalization::isStableUnderNfc(U'e'));
  EXPECT_TRUE(Normalization::isStableUnderNfc(U'\u00E9'));
  EXPECT_TRUE(Normalization::isStableUnderNfc(U'\u2581'));
  // A mark composes with the letter before it; the ohm sign is replaced by omega.
  EXPECT_FALSE(Normalization::isStableUnderNfc(U'\u0301'));
  EXPECT_FALSE(Normalization::isStableUnderNfc(U'\u2126'));
}

}  // namespace
}  // namespace platform::text
