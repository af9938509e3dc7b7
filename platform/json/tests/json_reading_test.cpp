#include "platform/json/json_reading.h"

#include <gtest/gtest.h>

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
  const auto nested = [](int depth, const std::string& inner = "") {
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
  };
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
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
  EXPECT_EQ(*reader.integer("f"), 4);
  EXPECT_FALSE(reader.integer("n"));
  EXPECT_TRUE(*reader.boolean("b"));
  EXPECT_EQ(reader.isoDate("d")->unixSeconds(), 1748770200.0);
  EXPECT_FALSE(reader.string("n"));
  EXPECT_NE(reader.string("missing").error().message.find("No value"), std::string::npos);
  EXPECT_NE(reader.string("n").error().message.find("Expected"), std::string::npos);

  EXPECT_FALSE(reader.optionalString("z")->has_value());
  EXPECT_FALSE(reader.optionalString("missing")->has_value());
  EXPECT_FALSE(reader.optionalString("n"));
  EXPECT_EQ(**reader.optionalNumber("n"), 1.5);
}

}  // namespace
}  // namespace platform::json
