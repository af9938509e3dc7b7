/*
 * Covers the making and checking of recording IDs, which consist of a local start time and a
 * random four-character suffix. The time part is tested under several zones and locales, because
 * both are process-wide settings that could leak into file names. The suffix is tested
 * statistically and, for its index function, with a scripted number source. The validator is then
 * held to the same shape the generator produces.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <map>
#include <set>

#include "library/model/recording_id.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

// 2025-06-01 00:03:07 UTC, which is 09:03:07 in Tokyo.
const platform::Date kStart = platform::Date::fromUnixSeconds(1748736187);

class ScopedTimeZone {
 public:
  // env_ is initialized before the body runs, so tzset already sees the new zone.
  explicit ScopedTimeZone(const char* zone) : env_("TZ", zone) { ::tzset(); }
  ~ScopedTimeZone() { ::tzset(); }

 private:
  platform::testing::ScopedEnv env_;
};

TEST(RecordingID, LocalStartTimeHyphenAndFourAlphabetCharacters) {
  ScopedTimeZone tokyo("Asia/Tokyo");
  const std::string id = makeRecordingID(kStart);
  // The length is 8 date digits, 6 time digits, 2 hyphens and 4 suffix characters.
  ASSERT_EQ(id.size(), 20u);
  EXPECT_EQ(id.substr(0, 16), "20250601-090307-");
  for (char c : id.substr(16)) EXPECT_NE(kRecordingIDAlphabet.find(c), std::string_view::npos) << id;
  EXPECT_TRUE(isValidRecordingID(id));

  // The same instant falls on the previous day in New York, so the date part has to change along
  // with the hour.
  ScopedTimeZone newYork("America/New_York");
  EXPECT_EQ(makeRecordingID(kStart).substr(0, 16), "20250531-200307-");
}

TEST(RecordingID, LocaleAndCalendarSettingsChangeNothing) {
  ScopedTimeZone tokyo("Asia/Tokyo");
  const std::string plain = formatLocalTimestamp(kStart);
  for (const char* locale : {"ja_JP.UTF-8@calendar=japanese", "th_TH.UTF-8@calendar=buddhist", "ar_EG.UTF-8",
                             "en_US.UTF-8", "C.UTF-8"}) {
    platform::testing::ScopedEnv lang("LC_ALL", locale);
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(formatLocalTimestamp(kStart), plain) << locale;
    EXPECT_EQ(makeRecordingID(kStart).size(), 20u) << locale;
  }
  // The locale belongs to the whole process, so it is set back for the tests that follow.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(plain, "20250601-090307");
}

TEST(RecordingID, SameSecondSharesThePrefixAndDiffersInTheSuffix) {
  const std::string a = makeRecordingID(kStart.addingSeconds(0.2));
  const std::string b = makeRecordingID(kStart.addingSeconds(0.7));
  EXPECT_EQ(a.substr(0, 15), b.substr(0, 15));
  // With 36^4 = 1,679,616 possible suffixes, a chance collision here is very unlikely.
  EXPECT_NE(a, b);
}

TEST(RecordingID, SuffixCharactersAreUniformOverTheAlphabet) {
  constexpr int kDraws = 36 * 1000;
  std::map<char, int> counts;
  // 9000 suffixes of 4 characters make 36,000 draws, or 1000 expected for each of the 36
  // characters.
  for (int i = 0; i < kDraws / 4; ++i) {
    for (char c : randomIDSuffix()) ++counts[c];
  }
  ASSERT_EQ(counts.size(), 36u);
  double chiSquare = 0;
  for (const auto& [c, n] : counts) {
    EXPECT_NE(kRecordingIDAlphabet.find(c), std::string_view::npos);
    chiSquare += (n - 1000.0) * (n - 1000.0) / 1000.0;
  }
  // 35 degrees of freedom: above 80 happens with probability below 1e-5.
  EXPECT_LT(chiSquare, 80.0);
}

TEST(RecordingID, UniformIndexRedrawsTheBiasedLowRange) {
  // 2^64 mod 36 = 16: values whose product has a low word below 16 are redrawn
  // (0 gives 0, the second gives 2 * 2^64 + 4).
  std::vector<std::uint64_t> values = {0, 1024819115206086201ull, 0xFFFFFFFFFFFFFFFFull};
  std::size_t next = 0;
  auto source = [&] { return values[next++]; };
  // The third value times 36 is 36 * 2^64 - 36, whose high word is 35.
  EXPECT_EQ(uniformIndex(36, source), 35u);
  EXPECT_EQ(next, 3u);

  // The quotient is (2^64 - 16) / 36, so the product is 7 * 2^64 + 3488. The high word gives 7,
  // and 3488 is not below 16, so one draw is enough.
  std::vector<std::uint64_t> kept = {(0xFFFFFFFFFFFFFFFFull / 36) * 7 + 100};
  next = 0;
  values = kept;
  EXPECT_EQ(uniformIndex(36, source), 7u);
  EXPECT_EQ(next, 1u);
}

TEST(RecordingID, OnlyTheGeneratedShapeIsValid) {
  for (const char* good : {"20250601-090307-AB12", "19991231-235959-ZZZZ", "20250601-090307-0000"}) {
    EXPECT_TRUE(isValidRecordingID(good)) << good;
  }
  // Several of these keep the right length and differ in a single position, so checking the length
  // alone would let them through.
  for (const char* bad : {"", "20250601-090307-ab12", "20250601-090307-AB1", "20250601-090307-AB123",
                          "2025060a-090307-AB12", "20250601_090307-AB12", "../../../etc/passwd..",
                          "20250601-090307-A/12", "20250601-09030.-AB12"}) {
    EXPECT_FALSE(isValidRecordingID(bad)) << bad;
  }
}

}  // namespace
}  // namespace ostrel
