#include "platform/json/json_reading.h"

#include <gtest/gtest.h>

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
