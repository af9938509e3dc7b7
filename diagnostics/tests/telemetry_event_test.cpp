/*
 * Checks the JSON value type and the telemetry event codec on top of it, from raw text to a
 * decoded event and back. The JSON tests pin which texts decode, how booleans and numbers are kept
 * apart, and which characters are escaped on writing. The event tests encode a small sample event,
 * compare the exact bytes of the line and decode it again. The last two tie the line format to the
 * spool's line splitter and check the fields of an event that the app makes itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "diagnostics/core/telemetry_spool_store.h"
#include "library/model/telemetry_event.h"

namespace ostrel {
namespace {

TEST(JSONValue, ObjectsArraysAndNullRoundTripByteForByte) {
  const std::string text = R"({"a":null,"b":[1,true,"x"],"c":{}})";
  auto value = JSONValue::decode(text);
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->encoded().value(), text);
  const auto& object = *value->asObject();
  EXPECT_TRUE(object.at("a").isNull());
  EXPECT_EQ(object.at("b"), (JSONValue::Array{1, true, "x"}));
  EXPECT_EQ(object.at("c"), JSONValue::Object{});
  // A key that is left out is not the same as a null one.
  EXPECT_FALSE(object.contains("d"));
}

// In C++ a bool converts silently to a number, so the value type has to record the kind by itself.
// Both directions are checked: a decoded true is not equal to 1, and a decoded 1 is not equal to
// true, while 1 and 1.0 are the same number.
TEST(JSONValue, TrueIsABooleanAndOneIsANumber) {
  auto truth = JSONValue::decode("true");
  ASSERT_TRUE(truth);
  EXPECT_EQ(truth->kind(), JSONValue::Kind::boolean);
  EXPECT_EQ(truth->asNumber(), nullptr);
  EXPECT_NE(*truth, JSONValue(1));

  auto one = JSONValue::decode("1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->kind(), JSONValue::Kind::number);
  EXPECT_EQ(*one, JSONValue(1.0));
  EXPECT_NE(*one, JSONValue(true));
}

TEST(JSONValue, TextsThatAreNoSingleJSONValueDoNotDecode) {
  // The rows cover cut-off words, trailing commas, a missing colon, number spellings the JSON
  // grammar has no place for, two values in one text, and half a surrogate pair from either side.
  // The tab row holds a real tab byte, because C++ resolves the escape before the decoder sees it.
  // 1e400 is well formed but exceeds a double's range of about 1.8e308.
  for (const char* text : {"", "tru", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "01", "1.", "-", "+1", "NaN", "[1] [2]",
                           "\"\\ud800\"", "\"\\udc00x\"", "\"tab\there\"", "\"\xC3\"", "1e400", "'x'"}) {
    EXPECT_FALSE(JSONValue::decode(text)) << text;
  }
  // Nesting far past any payload's is refused, not followed down the stack.
  EXPECT_FALSE(JSONValue::decode(std::string(100000, '[') + std::string(100000, ']')));
  // Two hundred levels must still decode, so the depth limit lies somewhere between this and the
  // 100000 levels above.
  EXPECT_TRUE(JSONValue::decode(std::string(200, '[') + std::string(200, ']')));
}

TEST(JSONValue, EscapesAndNonASCIIReadBackAsTheSameText) {
  // The raw string hands the backslashes to the decoder untouched. The pair d83d and de00 must
  // join into one code point: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is the four bytes F0
  // 9F 98 80 expected below.
  auto value = JSONValue::decode(R"("a\"b\\c\/d\n\u00e9\ud83d\ude00\u2028")");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->asString(), "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8");
  auto encoded = value->encoded();
  ASSERT_TRUE(encoded);
  // The writer does not mirror its input. The slash comes out escaped, the accented letter and the
  // emoji as plain UTF-8, and U+2028 as an escape, since the spool reader ends a line at that
  // character.
  EXPECT_EQ(*encoded, "\"a\\\"b\\\\c\\/d\\n\xC3\xA9\xF0\x9F\x98\x80\\u2028\"");
  EXPECT_EQ(JSONValue::decode(*encoded).value(), *value);
}

TEST(JSONValue, NonFiniteNumbersCannotBeWritten) {
  EXPECT_FALSE(JSONValue(std::numeric_limits<double>::quiet_NaN()).encoded());
  // The infinity sits in an array inside an object, so the failure has to travel up through both
  // containers instead of leaving a half-written text.
  EXPECT_FALSE(JSONValue(JSONValue::Object{{"x", JSONValue::Array{std::numeric_limits<double>::infinity()}}}).encoded());
}

// Sets the members a line must have and leaves the optional ones empty. The version is not set
// here, so the 1 in the expected lines below comes from the type's default.
TelemetryEvent bareEvent() {
  TelemetryEvent event;
  event.source = "app";
  event.type = "record-suggestion";
  event.at = 1765789200123.5;
  event.payload = {{"action", "shown"}};
  return event;
}

TEST(TelemetryEvent, AbsentFieldsAreLeftOutAndTheKeysKeepTheirOrder) {
  const TelemetryEvent event = bareEvent();
  auto line = encodeTelemetryEvent(event);
  ASSERT_TRUE(line);
  // The expected text is spelled out by hand, so a change of key order or number format shows up
  // even if encoder and decoder change together.
  EXPECT_EQ(*line, R"({"v":1,"source":"app","type":"record-suggestion","at":1765789200123.5,"payload":{"action":"shown"}})");
  EXPECT_EQ(decodeTelemetryEvent(*line).value(), event);

  TelemetryEvent full = event;
  full.meetingCode = "abc-defg-hij";
  full.recordingId = "20251215-090000-AB12";
  full.extVersion = "2.1";
  full.appVersion = "0.1.0";
  auto fullLine = encodeTelemetryEvent(full);
  ASSERT_TRUE(fullLine);
  // Optional keys go between the time and the payload, so the payload stays last whether or not
  // they are present.
  EXPECT_EQ(*fullLine, R"({"v":1,"source":"app","type":"record-suggestion","at":1765789200123.5,)"
                       R"("meetingCode":"abc-defg-hij","recordingId":"20251215-090000-AB12","extVersion":"2.1",)"
                       R"("appVersion":"0.1.0","payload":{"action":"shown"}})");
  EXPECT_EQ(decodeTelemetryEvent(*fullLine).value(), full);
}

TEST(TelemetryEvent, DecodingNeedsTheFiveRequiredMembersWithTheirTypes) {
  struct Case {
    const char* line;
    bool decodes;
  };
  // The rows that decode show that key order, unknown keys, a version written as 1.0 and null
  // optional fields do no harm. The others each break one thing: a required member is missing or
  // has the wrong type, an optional one has the wrong type, or the text is not exactly one object.
  const Case cases[] = {
      {R"({"v":1,"source":"app","type":"t","at":5,"payload":{}})", true},
      {R"({"payload":{},"at":5.25,"type":"t","source":"app","v":1.0,"extra":[1,{"x":null}]})", true},
      {R"({"v":1,"source":"app","type":"t","at":5,"payload":{},"meetingCode":null,"appVersion":null})", true},
      {R"({"source":"app","type":"t","at":5,"payload":{}})", false},
      {R"({"v":1,"type":"t","at":5,"payload":{}})", false},
      {R"({"v":1,"source":"app","at":5,"payload":{}})", false},
      {R"({"v":1,"source":"app","type":"t","payload":{}})", false},
      {R"({"v":1,"source":"app","type":"t","at":5})", false},
      {R"({"v":"1","source":"app","type":"t","at":5,"payload":{}})", false},
      {R"({"v":1.5,"source":"app","type":"t","at":5,"payload":{}})", false},
      {R"({"v":1,"source":"app","type":"t","at":true,"payload":{}})", false},
      {R"({"v":1,"source":"app","type":"t","at":5,"payload":[]})", false},
      {R"({"v":1,"source":"app","type":"t","at":5,"payload":null})", false},
      {R"({"v":1,"source":"app","type":"t","at":5,"payload":{},"recordingId":7})", false},
      {R"({"v":1,"source":"app","type":"t","at":5,"payload":{}} x)", false},
      {R"({"v":1,"source":"app","type":"t","at":5,"payload":{})", false},
      {R"([1])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeTelemetryEvent(c.line).hasValue(), c.decodes) << c.line;
    // The reader that returns just the time has to accept exactly the lines the full decoder
    // accepts, or the two would disagree on what counts as an event.
    EXPECT_EQ(decodedTelemetryEventTime(c.line).has_value(), c.decodes) << c.line;
  }
  // Index 2 is the row with the null optional fields, so this check depends on the order of the
  // table.
  auto optionalNull = decodeTelemetryEvent(cases[2].line);
  ASSERT_TRUE(optionalNull);
  EXPECT_EQ(optionalNull->meetingCode, std::nullopt);
}

TEST(TelemetryEvent, HalfAMillisecondSurvivesTheLine) {
  TelemetryEvent event = bareEvent();
  // Below 2^41 a double still has 12 bits for the fraction, so the half is stored exactly and can
  // be compared with plain equality.
  event.at = 1765789200000.5;
  auto decoded = decodeTelemetryEvent(encodeTelemetryEvent(event).value());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->at, 1765789200000.5);
  EXPECT_EQ(decodedTelemetryEventTime(encodeTelemetryEvent(event).value()), 1765789200000.5);
}

TEST(TelemetryEvent, TextWithUnicodeLineBreaksStaysOneSpoolLine) {
  TelemetryEvent event = bareEvent();
  // The literal is cut into pieces because a hex escape swallows all hex digits that follow it:
  // without the cut, the b after \x85 would become part of the escape.
  event.payload = {{"title", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d\r\ne\x0B" "f\x0C"}};
  event.recordingId = "\xE2\x80\xA8";
  auto line = encodeTelemetryEvent(event);
  ASSERT_TRUE(line);
  const auto lines = splitTelemetrySpoolLines(*line + "\n");
  ASSERT_EQ(lines.size(), 1u) << *line;
  EXPECT_EQ(decodeTelemetryEvent(lines[0]).value(), event);
}

TEST(TelemetryEvent, AppEventsCarryVersionSourceAndTime) {
  // A quarter of a second is exact in binary, so 1765789200.25 seconds must become 1765789200250
  // milliseconds with no rounding allowance.
  auto event = makeAppTelemetryEvent(telemetry_event_type::kStoreRecovered, platform::Date::fromUnixSeconds(1765789200.25),
                                     {{"backupCount", 3}});
  EXPECT_EQ(event.v, 1);
  EXPECT_EQ(event.source, "app");
  EXPECT_EQ(event.type, "store-recovered");
  EXPECT_EQ(event.at, 1765789200250.0);
  EXPECT_EQ(event.appVersion, currentAppShortVersion());
  EXPECT_TRUE(event.appVersion.has_value());
  EXPECT_FALSE(event.extVersion || event.meetingCode || event.recordingId);
}

}  // namespace
}  // namespace ostrel
