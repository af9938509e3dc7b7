/*
 * Checks the reading side of JSON: which texts parse as documents, how deep they may nest, and how
 * a reader over a parsed object reports each key. Results test false on refusal and carry a
 * message. The optional getters add a second layer, which keeps an absent key apart from a
 * mistyped one.
 */
#include "platform/json/json_reading.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/json/json_dates.h"
#include "platform/json/json_limits.h"

namespace platform::json {
namespace {

TEST(ParseDocument, TopLevelMustBeObjectOrArray) {
  EXPECT_TRUE(parseDocument("{\"a\":1}"));
  EXPECT_TRUE(parseDocument("[1]"));
  EXPECT_FALSE(parseDocument("1"));
  EXPECT_FALSE(parseDocument("\"text\""));
  EXPECT_FALSE(parseDocument("{"));
  EXPECT_FALSE(parseDocument(""));
}

TEST(ParseDocument, NestingIsRefusedPastTheLimitAndBracketsInStringsDoNotCount) {
  // Wraps the inner text in depth pairs of brackets: a depth of 2 around 7 gives [[7]].
  const auto nested = [](int depth, const std::string& inner = "") {
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
  };
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The enclosing object adds a level of its own, so an array nest at the limit inside it is one
  // too deep. The string case also holds an escaped quote, which must not end the string early and
  // expose the brace after it.
  const Case cases[] = {
      {"at the limit", nested(kMaxNestingDepth), true},
      {"one past it", nested(kMaxNestingDepth + 1), false},
      {"objects count too", std::string("{\"a\":") + nested(kMaxNestingDepth) + "}", false},
      {"brackets in a string", nested(2, "\"" + std::string(1000, '[') + "\\\"{\""), true},
      {"a million levels", nested(1'000'000), false},
      {"a million unclosed", std::string(1'000'000, '{'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = parseDocument(c.text);
    EXPECT_EQ(bool(document), c.accepted);
    // parseValue signals refusal with a discarded value and must agree with parseDocument on each
    // case.
    EXPECT_EQ(parseValue(c.text).is_discarded(), !c.accepted);
  }
  EXPECT_EQ(parseDocument(nested(kMaxNestingDepth + 1)).error().message, "The data nests deeper than 256 levels.");
}

TEST(ObjectReader, TellsMissingFromMistyped) {
  Json value = Json::parse(R"({"s":"x","n":1.5,"i":3,"f":4.0,"b":true,"d":"2025-06-01T09:30:00Z","z":null})");
  ObjectReader reader(value);
  EXPECT_EQ(*reader.string("s"), "x");
  EXPECT_EQ(*reader.number("n"), 1.5);
  EXPECT_EQ(*reader.integer("i"), 3);
  // The whole-valued 4.0 reads as an integer, while 1.5 is refused rather than cut to 1.
  EXPECT_EQ(*reader.integer("f"), 4);
  EXPECT_FALSE(reader.integer("n"));
  EXPECT_TRUE(*reader.boolean("b"));
  EXPECT_EQ(reader.isoDate("d")->unixSeconds(), 1748770200.0);
  EXPECT_FALSE(reader.string("n"));
  EXPECT_NE(reader.string("missing").error().message.find("No value"), std::string::npos);
  EXPECT_NE(reader.string("n").error().message.find("Expected"), std::string::npos);

  // Null and a missing key both give a successful read that holds nothing; a number where a string
  // is wanted fails the read itself. That is why a present value takes two dereferences.
  EXPECT_FALSE(reader.optionalString("z")->has_value());
  EXPECT_FALSE(reader.optionalString("missing")->has_value());
  EXPECT_FALSE(reader.optionalString("n"));
  EXPECT_EQ(**reader.optionalNumber("n"), 1.5);
}

TEST(ObjectReader, AReferenceDateIsReadOnlyWithinTheYearsOneTo9999) {
  const double firstOfYearOne = parseIso8601("0001-01-01T00:00:00Z")->referenceSeconds();
  const double lastOf9999 = parseIso8601("9999-12-31T23:59:59Z")->referenceSeconds();
  struct Case {
    const char* name;
    double seconds;
    bool accepted;
  };
  // Both bounds are tried from each side, one second apart. The three largest magnitudes do not
  // fit a signed 64-bit integer, where a plain cast would be undefined, so they have to be refused
  // as doubles.
  const Case cases[] = {
      {"the reference date", 0, true},
      {"the last second of 9999", lastOf9999, true},
      {"the first second of 10000", lastOf9999 + 1, false},
      {"the first second of the year 1", firstOfYearOne, true},
      {"a second before the year 1", firstOfYearOne - 1, false},
      {"the year -5000", firstOfYearOne - 5000 * 365.25 * 86400, false},
      {"beyond the integers", 1.8e19, false},
      {"the largest double", 1.7976931348623157e308, false},
      {"the most negative double", -1.7976931348623157e308, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A list holding one pair that starts with a string becomes an object, not an array.
    const Json value = {{"d", c.seconds}};
    auto date = ObjectReader(value).referenceDate("d");
    EXPECT_EQ(bool(date), c.accepted);
    if (!date) {
      EXPECT_EQ(date.error().message, "Expected a date within the years 1 to 9999 for key \"d\".");
    } else if (c.accepted) {
      // What is read can be written as a date again and reads back the same.
      EXPECT_EQ(parseIso8601(iso8601(*date)), *date);
    }
  }
}

}  // namespace
}  // namespace platform::json
