/*
 * Runs tables of written text and integers through the normaliser and compares whole output
 * strings, so a wrong match or a leftover character fails its row. The first test covers detection
 * inside text, where dates, times, money, percentages and fractions each get their own reading.
 * The second calls the number readers directly, with no surrounding text to decide the reading.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_number_normalizer.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(MandarinNumberNormalizer, NumbersInTextBecomeChineseWords) {
  // Length decides the last readings: 17 digits are read one by one, while 20 digits, too many for
  // an int64_t, come back untouched. A fraction names its denominator first, so 10/3 gives 三分之十.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"2024年3月15日", "二零二四年三月十五日"},
      {"2024年3月15号", "二零二四年三月十五日"},
      {"2024-03-15", "二零二四年三月十五日"},
      {"2024/3/15", "二零二四年三月十五日"},
      {"2024年3月", "二零二四年三月"},
      {"1999年", "一九九九年"},
      {"14:30", "十四点三十分"},
      {"9:05", "九点五分"},
      {"08:00:09", "八点零分九秒"},
      {"¥12.50", "十二点五元"},
      {"￥12.5", "十二点五元"},
      {"$3", "三美元"},
      {"€0.99", "零点九九欧元"},
      {"£100", "一百英镑"},
      {"50%", "百分之五十"},
      {"12.5%", "百分之十二点五"},
      {"3/4", "四分之三"},
      {"10/3", "三分之十"},
      {"3.14", "三点一四"},
      {"2.00", "二"},
      {"0.05", "零点零五"},
      {"007", "七"},
      {"他有2个苹果", "他有二个苹果"},
      {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
      {"12345678901234567890", "12345678901234567890"},
      {"没有数字。", "没有数字。"},
  };
  for (const auto& c : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(c.text), c.expected) << c.text;
}

TEST(MandarinNumberNormalizer, IntegerReadings) {
  // One 零 stands for a whole run of empty places, so 10005 is 一万零五. A leading 一 is dropped before
  // 十 in 15 (十五) but kept after a higher place, as in 110 (一百一十).
  const struct {
    int64_t n;
    const char* words;
  } cases[] = {
      {0, "零"},          {10, "十"},           {15, "十五"},        {105, "一百零五"},
      {1050, "一千零五十"}, {2024, "二千零二十四"}, {10005, "一万零五"}, {100010, "十万零一十"},
      {120000, "十二万"}, {100000005, "一亿零五"}, {100001000, "一亿一千"}, {-12, "负十二"},
      {110, "一百一十"},
  };
  for (const auto& c : cases) EXPECT_EQ(MandarinNumberNormalizer::readInteger(c.n), c.words) << c.n;
  // The trailing zero is spoken here, whereas the text rule above reads 2.00 as just 二.
  EXPECT_EQ(MandarinNumberNormalizer::digits("-3.0"), "负三点零");
  EXPECT_EQ(MandarinNumberNormalizer::integer("\xD9\xA3"), "\xD9\xA3");  // Arabic-Indic digits do not parse
  // The same character that integer() hands back unchanged does have a value for decimal(), so the
  // two readers differ in the digits they accept.
  EXPECT_EQ(MandarinNumberNormalizer::decimal("\xD9\xA3"), "三");
}

}  // namespace
}  // namespace vantrel
