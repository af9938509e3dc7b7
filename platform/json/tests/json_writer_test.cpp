/*
 * Pins the writer's exact bytes: layout, key order, escaping and number text, for sorted and
 * insertion-ordered trees. Expected texts are compared whole, so a change of a single space fails
 * here.
 */
#include "platform/json/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace platform::json {
namespace {

// Keys are added out of order, and empty containers, null, a slash and non-ASCII text are mixed
// in, so one record exercises many layout rules together.
Json fixedRecord() {
  Json record;
  record["zeta"] = "a/b";
  record["title"] = "定例ミーティング";
  record["duration"] = 12.5;
  record["count"] = 3;
  record["whole"] = 2.0;
  record["held"] = false;
  record["nested"] = {{"y", 1}, {"b", Json::array({1, "x", nullptr})}, {"a", Json::object()}};
  record["empty"] = Json::array();
  return record;
}

TEST(JsonWriter, PrettyOutputIsStableSortedAndEscaped) {
  auto text = JsonWriter().write(fixedRecord());
  ASSERT_TRUE(text) << text.error().message;
  // Empty containers stay on one line even in pretty form, and the double 2.0 comes out as 2.
  const char* expected =
      "{\n"
      "  \"count\" : 3,\n"
      "  \"duration\" : 12.5,\n"
      "  \"empty\" : [],\n"
      "  \"held\" : false,\n"
      "  \"nested\" : {\n"
      "    \"a\" : {},\n"
      "    \"b\" : [\n"
      "      1,\n"
      "      \"x\",\n"
      "      null\n"
      "    ],\n"
      "    \"y\" : 1\n"
      "  },\n"
      "  \"title\" : \"定例ミーティング\",\n"
      "  \"whole\" : 2,\n"
      "  \"zeta\" : \"a\\/b\"\n"
      "}";
  EXPECT_EQ(*text, expected);
  // Same input, same bytes.
  EXPECT_EQ(*JsonWriter().write(fixedRecord()), *text);
}

TEST(JsonWriter, OrderedTreesAreSortedToo) {
  OrderedJson ordered;
  ordered["b"] = 1;
  ordered["a"] = {{"d", 1}, {"c", 2}};
  EXPECT_EQ(*JsonWriter(JsonWriter::compact()).write(ordered), R"({"a":{"c":2,"d":1},"b":1})");
  // With sorting off, b stays before a and, one level down, d before c.
  WriteOptions keepOrder{.sortKeys = false, .pretty = false, .escapeSlash = true};
  EXPECT_EQ(*JsonWriter(keepOrder).write(ordered), R"({"b":1,"a":{"d":1,"c":2}})");
}

TEST(JsonWriter, KeysSortByCodePoint) {
  // Z is U+005A, z U+007A, é U+00E9 and あ U+3042, so capitals come first and é follows z, unlike
  // dictionary order.
  Json value{{"é", 1}, {"z", 2}, {"Z", 3}, {"あ", 4}};
  EXPECT_EQ(*JsonWriter(JsonWriter::compact()).write(value), "{\"Z\":3,\"z\":2,\"é\":1,\"あ\":4}");
}

TEST(JsonWriter, ControlCharactersAndQuotes) {
  Json value = std::string("q\"\\\n\r\t\b\f\x01");
  EXPECT_EQ(*JsonWriter(JsonWriter::compact()).write(value), R"("q\"\\\n\r\t\b\f\u0001")");
  WriteOptions noSlash{.sortKeys = true, .pretty = false, .escapeSlash = false};
  EXPECT_EQ(*JsonWriter(noSlash).write(Json("a/b")), R"("a/b")");
}

TEST(JsonWriter, NumbersUseShortestRoundTrip) {
  struct Case { double value; const char* text; };
  for (const Case& c : {Case{0.1, "0.1"}, Case{2.0, "2"}, Case{-3.0, "-3"}, Case{1.0 / 3, "0.3333333333333333"},
                        Case{1e21, "1e+21"}, Case{0.0, "0"}, Case{123456.789, "123456.789"}}) {
    EXPECT_EQ(*JsonWriter(JsonWriter::compact()).write(Json(c.value)), c.text) << c.value;
  }
  // This value is above 2^53 and has no exact double; going through one would round it to 2^63 and
  // change the last digit.
  Json big = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(*JsonWriter(JsonWriter::compact()).write(big), "9223372036854775807");
}

TEST(JsonWriter, NonFiniteNumbersAreAnEncodingError) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // The bad number sits one level down beside a valid one: a single deep value must fail the
    // whole write.
    Json record{{"ok", 1}, {"nested", {{"bad", bad}}}};
    auto result = JsonWriter().write(record);
    EXPECT_FALSE(result);
  }
}

// Unlike the writer, which prints 2.0 as 2, this form keeps the decimal.
TEST(SwiftDescription, WholeValuesKeepOneDecimal) {
  EXPECT_EQ(swiftDescription(2.0), "2.0");
  EXPECT_EQ(swiftDescription(1.5), "1.5");
  EXPECT_EQ(swiftDescription(0.1), "0.1");
  EXPECT_EQ(swiftDescription(-4.0), "-4.0");
}

}  // namespace
}  // namespace platform::json
