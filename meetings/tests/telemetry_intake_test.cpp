/*
 * Feeds JSON bodies to TelemetryIntake::validate and checks the reason for a refusal, the event
 * built from an accepted body and the log line a refusal leaves. Most bodies start from one Body
 * that passes as it stands; bodyWith edits single fields of it and turns it into text. rejection
 * reduces the result to an optional reason, empty for an accepted body, so that one table can hold
 * both outcomes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "meetings/telemetry_intake.h"
#include "platform/log/log_sinks.h"

namespace ostrel {
namespace {

using TelemetryIntake::RejectReason;

// Each value is raw JSON text: a string brings its own quotes, so v can be sent as the number 1 or
// as the string "1", and payload can be any JSON at all.
struct Body {
  std::string v = "1";
  std::string type = "\"meet-session-summary\"";
  std::string meetingCode = "\"abc-defg-hij\"";
  std::string at = "1765789200000.5";
  std::string extVersion;  // left out when empty
  std::string payload = "{\"tabs\":2}";

  std::string text() const {
    std::string out = "{";
    auto put = [&](const char* key, const std::string& value) {
      // An empty value drops the key altogether, which is how a case sends a body without
      // meetingCode; "null" sends the key with a null in it.
      if (value.empty()) return;
      // out begins as "{", so a size above 1 means a member is already there and a comma is due.
      if (out.size() > 1) out += ",";
      out += "\"" + std::string(key) + "\":" + value;
    };
    put("v", v);
    put("type", type);
    put("meetingCode", meetingCode);
    put("at", at);
    put("extVersion", extVersion);
    put("payload", payload);
    return out + "}";
  }
};

std::optional<RejectReason> rejection(const std::string& body) {
  auto result = TelemetryIntake::validate(body);
  if (result) return std::nullopt;
  return result.error();
}

template <typename Edit>
std::string bodyWith(Edit edit) {
  Body body;
  edit(body);
  return body.text();
}

TEST(TelemetryIntake, EachCheckRejectsWithItsReason) {
  struct Case {
    std::string body;
    std::optional<RejectReason> reason;
  };
  // A missing key or a value of the wrong JSON type gives malformedJSON, while a value of the
  // right type that isn't allowed gives the field's own reason: v as "1" is malformed, v as 2 is
  // badVersion. payload differs: an array or null there gives payloadNotObject.
  const Case cases[] = {
      {Body{}.text(), std::nullopt},
      {bodyWith([](Body& b) { b.v = "1.0"; }), std::nullopt},
      {bodyWith([](Body& b) { b.type = "\"stale-dom-signature\""; }), std::nullopt},
      {bodyWith([](Body& b) { b.extVersion = "null"; }), std::nullopt},
      {bodyWith([](Body& b) { b.at = "1e300"; }), std::nullopt},
      {bodyWith([](Body& b) { b.payload = "{}"; }), std::nullopt},
      {"not json", RejectReason::malformedJSON},
      {"[1]", RejectReason::malformedJSON},
      {bodyWith([](Body& b) { b.v = "\"1\""; }), RejectReason::malformedJSON},
      {bodyWith([](Body& b) { b.meetingCode.clear(); }), RejectReason::malformedJSON},
      {bodyWith([](Body& b) { b.payload.clear(); }), RejectReason::malformedJSON},
      {bodyWith([](Body& b) { b.extVersion = "3"; }), RejectReason::malformedJSON},
      {bodyWith([](Body& b) { b.v = "2"; }), RejectReason::badVersion},
      {bodyWith([](Body& b) { b.type = "\"Meet-Session-Summary\""; }), RejectReason::badType},
      {bodyWith([](Body& b) { b.type = "\"stop-outcome\""; }), RejectReason::badType},
      {bodyWith([](Body& b) { b.meetingCode = "\"ABC-DEFG-HIJ\""; }), RejectReason::badMeetingCode},
      {bodyWith([](Body& b) { b.meetingCode = "\"abc-defg-hijk\""; }), RejectReason::badMeetingCode},
      {bodyWith([](Body& b) { b.meetingCode = "\"abc-defg-hij \""; }), RejectReason::badMeetingCode},
      {bodyWith([](Body& b) { b.meetingCode = "\"abc-defg-hij\\n\""; }), RejectReason::badMeetingCode},
      {bodyWith([](Body& b) { b.at = "0"; }), RejectReason::badAt},
      {bodyWith([](Body& b) { b.at = "-5"; }), RejectReason::badAt},
      {bodyWith([](Body& b) { b.payload = "[1]"; }), RejectReason::payloadNotObject},
      {bodyWith([](Body& b) { b.payload = "null"; }), RejectReason::payloadNotObject},
      // Only the first failing check counts.
      {bodyWith([](Body& b) { b.v = "2"; b.type = "\"x\""; }), RejectReason::badVersion},
      {bodyWith([](Body& b) { b.at = "0"; b.payload = "7"; }), RejectReason::badAt},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(c.body), c.reason) << c.body;
}

TEST(TelemetryIntake, ExtVersionIsCountedInCharacters) {
  auto withVersion = [](const std::string& version) {
    return bodyWith([&](Body& b) { b.extVersion = "\"" + version + "\""; });
  };
  // These 128 characters take 384 bytes, so a limit of 128 counted in bytes would refuse a version
  // that must pass.
  std::string kana128;
  for (int i = 0; i < 128; ++i) kana128 += "\xE3\x81\x82";  // あ, three bytes each
  EXPECT_EQ(rejection(withVersion(std::string(128, 'a'))), std::nullopt);
  EXPECT_EQ(rejection(withVersion(kana128)), std::nullopt);
  EXPECT_EQ(rejection(withVersion(std::string(129, 'a'))), RejectReason::extVersionTooLong);
  EXPECT_EQ(rejection(withVersion(kana128 + "a")), RejectReason::extVersionTooLong);
}

// The slash case at the end sends 8 + 16376 = 16384 bytes, a size that passes with plain letters.
// It must still be refused, since the encoding writes a slash in more than one byte.
TEST(TelemetryIntake, APayloadOf16384BytesIsTakenAndOneMoreIsRefused) {
  // {"p":"…"} is 8 bytes around the text.
  auto withPayloadBytes = [](std::size_t bytes) {
    return bodyWith([&](Body& b) { b.payload = "{\"p\":\"" + std::string(bytes - 8, 'x') + "\"}"; });
  };
  auto accepted = TelemetryIntake::validate(withPayloadBytes(16384));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(JSONValue(accepted->event.payload).encoded()->size(), 16384u);
  EXPECT_EQ(rejection(withPayloadBytes(16385)), RejectReason::payloadTooLarge);
  // Counted as the compact encoding writes it, not as the extension sent it.
  EXPECT_EQ(rejection(bodyWith([](Body& b) { b.payload = "{\"p\":\"" + std::string(16376, '/') + "\"}"; })),
            RejectReason::payloadTooLarge);
}

TEST(TelemetryIntake, AnAcceptedBodyBecomesAnExtensionEvent) {
  auto result = TelemetryIntake::validate(
      bodyWith([](Body& b) { b.extVersion = "\"2.3.1\""; b.payload = R"({"tabs":2,"dom":{"ok":true},"x":null})"; }) );
  ASSERT_TRUE(result);
  const TelemetryEvent& event = result->event;
  EXPECT_EQ(event.v, 1);
  EXPECT_EQ(event.source, "extension");
  EXPECT_EQ(event.type, "meet-session-summary");
  // Compared exactly: a double holds the half at this size, so an event with a rounded number
  // would fail.
  EXPECT_EQ(event.at, 1765789200000.5);
  EXPECT_EQ(event.meetingCode, "abc-defg-hij");
  EXPECT_EQ(event.extVersion, "2.3.1");
  EXPECT_EQ(event.recordingId, std::nullopt);
  EXPECT_EQ(event.appVersion, currentAppShortVersion());
  // A null member stays in the payload as null and is not dropped.
  EXPECT_EQ(event.payload, (JSONValue::Object{{"tabs", 2}, {"dom", JSONValue::Object{{"ok", true}}}, {"x", nullptr}}));
}

TEST(TelemetryIntake, ARejectionIsLoggedWithItsReasonOnly) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  EXPECT_FALSE(TelemetryIntake::validate(bodyWith([](Body& b) { b.at = "-1"; })));
  // The assert stops the test before the lines below index an empty list.
  ASSERT_EQ(sink->records().size(), 1u);
  EXPECT_EQ(sink->records()[0].category, "TelemetryIntake");
  // The whole message is compared, so neither the refused value nor the meeting code can slip into
  // the log unnoticed.
  EXPECT_EQ(sink->records()[0].message, "telemetry rejected reason=badAt");
}

}  // namespace
}  // namespace ostrel
