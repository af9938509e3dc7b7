/*
 * Feeds text, a kind and an optional format to the interpreter and compares the spoken words. One
 * helper runs the rows, and the tests split them by kind: numbers, dates, times and fractions. A
 * rule common to the kinds is that input which cannot be read comes back exactly as written, so
 * many rows expect their own text.
 */
#include "vantrel/tts/frontend/ssml/say_as_interpreter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantrel {
namespace {

struct Reading {
  const char* text;
  const char* interpretAs;
  // nullopt means that no format was given, which leaves the date reader to its default order.
  std::optional<const char*> format;
  const char* expected;
};

void expectReadings(std::initializer_list<Reading> readings) {
  for (const Reading& r : readings) {
    // Converts the inner value by hand so that a missing format stays nullopt and no string view
    // is built from it.
    const std::optional<std::string_view> format = r.format ? std::optional<std::string_view>(*r.format) : std::nullopt;
    EXPECT_EQ(SayAsInterpreter::interpret(r.text, r.interpretAs, format), r.expected)
        << r.interpretAs << " of '" << r.text << "'";
  }
}

// Spaces and tabs around the kind are ignored, as is its case, but the newline row comes back
// unread. An unknown kind returns the text with its outer spaces intact. Spelling out joins
// characters with a space and counts a space as a character, so "a b" gets three spaces between
// its letters.
TEST(SayAsInterpreter, DispatchTrimsAndLowerCasesAndPassesUnknownKindsThrough) {
  expectReadings({
      {" 42 ", "  Cardinal\t", std::nullopt, "forty-two"},
      {"7", "NUMBER", std::nullopt, "seven"},
      {"ABC", "characters", std::nullopt, "A B C"},
      {"a b", "spell-out", std::nullopt, "a   b"},
      {"  as is  ", "whatever", std::nullopt, "  as is  "},
      {"1\n", "cardinal\n", std::nullopt, "1\n"},
  });
}

// Only the last word of an ordinal changes form, so 112 is "one hundred twelfth" and 21
// "twenty-first". Commas are removed from a cardinal, but an inner hyphen or a value too big for
// 64 bits returns the text. Digit and telephone readings skip whatever is not a digit.
TEST(SayAsInterpreter, CardinalsOrdinalsAndDigits) {
  expectReadings({
      {"-5", "cardinal", std::nullopt, "minus five"},
      {"1,234", "cardinal", std::nullopt, "one thousand two hundred thirty-four"},
      {"12-34", "cardinal", std::nullopt, "12-34"},
      {"abc", "cardinal", std::nullopt, "abc"},
      {"99999999999999999999", "cardinal", std::nullopt, "99999999999999999999"},
      {"0", "ordinal", std::nullopt, "zeroth"},
      {"100", "ordinal", std::nullopt, "one hundredth"},
      {"21", "ordinal", std::nullopt, "twenty-first"},
      {"112", "ordinal", std::nullopt, "one hundred twelfth"},
      {"111", "ordinal", std::nullopt, "one hundred eleventh"},
      {"113", "ordinal", std::nullopt, "one hundred thirteenth"},
      {"12", "ordinal", std::nullopt, "twelfth"},
      {"20", "ordinal", std::nullopt, "twentieth"},
      {"22", "ordinal", std::nullopt, "twenty-second"},
      {"23", "ordinal", std::nullopt, "twenty-third"},
      {"24", "ordinal", std::nullopt, "twenty-fourth"},
      {"25", "ordinal", std::nullopt, "twenty-fifth"},
      {"38", "ordinal", std::nullopt, "thirty-eighth"},
      {"49", "ordinal", std::nullopt, "forty-ninth"},
      {"1000", "ordinal", std::nullopt, "one thousandth"},
      {"-3", "ordinal", std::nullopt, "third"},
      {"007", "digits", std::nullopt, "zero zero seven"},
      {"4a2", "digits", std::nullopt, "four two"},
      {"555-0123", "telephone", std::nullopt, "five five five zero one two three"},
  });
}

// The format sets both how fields are read and the order they are spoken in. Without one, or with
// an unknown one, it is month, day, year: 12/25 then lacks a field and 13/1/2020 has no such
// month, so both come back unchanged. Fields beyond the format are ignored. Years are read in
// pairs, with "oh" in 1905 and "hundred" in 1900, but 2000, 2005 and 999 are read as plain
// numbers.
TEST(SayAsInterpreter, DatesAndYears) {
  expectReadings({
      {"12/25/2024", "date", std::nullopt, "December twenty-fifth twenty twenty-four"},
      {"7/4/1776", "date", "dmy", "seventh April seventeen seventy-six"},
      {"2024-12-25", "date", "YMD", "twenty twenty-four December twenty-fifth"},
      {"3/9", "date", "md", "March ninth"},
      {"9/3", "date", "dm", "ninth March"},
      {"1999", "date", "y", "nineteen ninety-nine"},
      {"2", "date", "m", "February"},
      {"31", "date", "d", "thirty-first"},
      {"1/2/2003/99", "date", "unknown", "January second two thousand three"},
      {"13/1/2020", "date", std::nullopt, "13/1/2020"},
      {"12/25", "date", std::nullopt, "12/25"},
      {"no digits", "date", std::nullopt, "no digits"},
      {"2000", "date", "y", "two thousand"},
      {"2005", "date", "y", "two thousand five"},
      {"1066", "date", "y", "ten sixty-six"},
      {"999", "date", "y", "nine hundred ninety-nine"},
      {"1900", "date", "y", "nineteen hundred"},
      {"1000", "date", "y", "ten hundred"},
      {"2010", "date", "y", "twenty ten"},
      {"1905", "date", "y", "nineteen oh five"},
  });
}

// A colon makes a clock time, whose seconds are not spoken; ' and " mark minutes and seconds of a
// duration. Zero minutes become "o'clock" and a single digit gets "oh", so 10:07 is "ten oh
// seven". With neither mark, with nothing after the colon, or with a duration of zero, the text is
// returned.
TEST(SayAsInterpreter, ClockTimesAndDurations) {
  expectReadings({
      {"3:00:15", "time", std::nullopt, "three o'clock"},
      {"10:07", "time", std::nullopt, "ten oh seven"},
      {"15:00", "time", std::nullopt, "fifteen o'clock"},
      {"3:30", "time", std::nullopt, "three thirty"},
      {" 3 : 30 ", "time", std::nullopt, "three thirty"},
      {"3:", "time", std::nullopt, "3:"},
      {"1030", "time", std::nullopt, "1030"},
      {"45\"", "time", std::nullopt, "forty-five seconds"},
      {"1'1\"", "time", std::nullopt, "one minute one second"},
      {"2'30\"", "time", std::nullopt, "two minutes thirty seconds"},
      {"5'", "time", std::nullopt, "five minutes"},
      {"0'0\"", "time", std::nullopt, "0'0\""},
  });
}

// Halves and quarters have their own words, other denominators use the ordinal, and a numerator
// other than 1 makes it plural: 5/8 is "five eighths". A space or plus sign splits off a whole
// number, yet the spaces in "1 / 2" must not be taken for that. A zero denominator returns the
// text.
TEST(SayAsInterpreter, Fractions) {
  expectReadings({
      {"1/2", "fraction", std::nullopt, "one half"},
      {"2/2", "fraction", std::nullopt, "two halves"},
      {"1/4", "fraction", std::nullopt, "one quarter"},
      {"3/4", "fraction", std::nullopt, "three quarters"},
      {"1/3", "fraction", std::nullopt, "one third"},
      {"5/8", "fraction", std::nullopt, "five eighths"},
      {"3/0", "fraction", std::nullopt, "3/0"},
      {"2 3/4", "fraction", std::nullopt, "two and three quarters"},
      {"1+1/2", "fraction", std::nullopt, "one and one half"},
      {"1 / 2", "fraction", std::nullopt, "one half"},
      {"a/b", "fraction", std::nullopt, "a/b"},
  });
}

}  // namespace
}  // namespace vantrel
