/*
 * Checks the JSON body sent for each kind of live recording report, the stored form it is read
 * back from, and the HTTP client that posts it. The body tests work on plain values. The client
 * tests send through a URL session to a local fake server, then compare both the returned result
 * and the request the server recorded. The client asks the fixture for its token through a
 * callback, so a test changes the sign-in state by assigning a member before it sends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backend/live_recording_api.h"
#include "backend/tests/fake_backend.h"
#include "library/model/recording_meta.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "platform/testing/qt/await_task.h"

namespace ostrel {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;
using LiveRecordingReportKind = LiveRecordingReport::Kind;

// Dereferences the parse result directly, so the text must be a valid ISO 8601 date.
platform::Date isoLiveRecordingReport(const char* text) { return *platform::json::parseIso8601(text, true); }

// Sets the fields of all four kinds at once, so a body that lets through a key belonging to
// another kind shows up as a mismatch.
LiveRecordingReport everything(LiveRecordingReportKind kind) {
  LiveRecordingReport report;
  report.kind = kind;
  report.recordingId = "20250602-140500-ABCD";
  report.googleEventID = "g1";
  report.iCalUID = "u1";
  report.eventStart = isoLiveRecordingReport("2025-06-02T05:00:00Z");
  report.eventEnd = isoLiveRecordingReport("2025-06-02T06:00:00.5Z");
  report.meetCode = "abc-defg-hij";
  report.startedAt = isoLiveRecordingReport("2025-06-02T05:05:00.25Z");
  report.appVersion = "1.2";
  report.endedAt = isoLiveRecordingReport("2025-06-02T05:35:00Z");
  report.durationSeconds = 1800;
  report.stopReason = "manual";
  report.outcome = "recorded";
  report.intoRecordingId = "20250602-130000-WXYZ";
  return report;
}

TEST(LiveRecordingReportBody, EachKindSendsOnlyItsKeysSortedAndCompact) {
  LiveRecordingReport heartbeat = LiveRecordingReport::heartbeat("R1", std::nullopt);
  EXPECT_EQ(heartbeat.wireBody(), R"({"kind":"heartbeat","recordingId":"R1"})");

  // iCalUID and meetCode are set here as well, yet a heartbeat carries just the three event keys
  // beside its kind and id. Times are written with three decimals, so 06:00:00.5Z becomes
  // 06:00:00.500Z.
  EXPECT_EQ(everything(LiveRecordingReportKind::heartbeat).wireBody(),
            R"({"eventEnd":"2025-06-02T06:00:00.500Z","eventStart":"2025-06-02T05:00:00.000Z","googleEventID":"g1",)"
            R"("kind":"heartbeat","recordingId":"20250602-140500-ABCD"})");
  // A merge names the two recordings and nothing else, even though the event fields are filled in.
  EXPECT_EQ(everything(LiveRecordingReportKind::merge).wireBody(),
            R"({"intoRecordingId":"20250602-130000-WXYZ","kind":"merge","recordingId":"20250602-140500-ABCD"})");
  EXPECT_EQ(everything(LiveRecordingReportKind::start).wireBody(),
            R"({"appVersion":"1.2","eventEnd":"2025-06-02T06:00:00.500Z","eventStart":"2025-06-02T05:00:00.000Z",)"
            R"("googleEventID":"g1","iCalUID":"u1","kind":"start","meetCode":"abc-defg-hij",)"
            R"("recordingId":"20250602-140500-ABCD","startedAt":"2025-06-02T05:05:00.250Z"})");
  EXPECT_EQ(everything(LiveRecordingReportKind::stop).wireBody(),
            R"({"durationSeconds":1800,"endedAt":"2025-06-02T05:35:00.000Z","eventEnd":"2025-06-02T06:00:00.500Z",)"
            R"("eventStart":"2025-06-02T05:00:00.000Z","googleEventID":"g1","kind":"stop","outcome":"recorded",)"
            R"("recordingId":"20250602-140500-ABCD","stopReason":"manual"})");
}

// An empty meetCode or appVersion vanishes just like an unset one, while the untouched recordingId
// still appears as an empty string.
TEST(LiveRecordingReportBody, EmptyTextsAreLeftOutButTheIdIsAlwaysSent) {
  LiveRecordingReport start;
  start.kind = LiveRecordingReportKind::start;
  start.meetCode = "";
  start.appVersion = "";
  EXPECT_EQ(start.wireBody(), R"({"kind":"start","recordingId":""})");
}

TEST(LiveRecordingReportBody, StopDurationsThatAreNotPositiveAndFiniteAreSentAsZero) {
  // JSON has no way to write NaN or infinity, so these need a substitute. A missing duration
  // becomes 0 too, which keeps the key in the body.
  struct Case {
    std::optional<double> duration;
    const char* sent;
  } cases[] = {{std::nullopt, "0"}, {0.0, "0"}, {-3.0, "0"}, {std::nan(""), "0"},
               {std::numeric_limits<double>::infinity(), "0"}, {1.5, "1.5"}};
  for (const Case& c : cases) {
    LiveRecordingReport stop;
    stop.kind = LiveRecordingReportKind::stop;
    stop.recordingId = "R";
    stop.durationSeconds = c.duration;
    EXPECT_EQ(stop.wireBody(), std::string(R"({"durationSeconds":)") + c.sent + R"(,"kind":"stop","recordingId":"R"})");
  }
}

TEST(LiveRecordingReportBody, BuildersFromMetaAndLinkedEvents) {
  RecordingMeta meta;
  meta.id = "20250602-140500-ABCD";
  meta.createdAt = isoLiveRecordingReport("2025-06-02T05:05:00Z");
  meta.duration = 90.5;
  LinkedEventSnapshot event;
  event.googleEventID = "g";
  event.start = isoLiveRecordingReport("2025-06-02T05:00:00Z");
  event.end = isoLiveRecordingReport("2025-06-02T06:00:00Z");
  event.iCalUID = "u";
  meta.linkedEvent = event;
  LiveRecordingReport stop = LiveRecordingReport::stop(meta);
  // createdAt 05:05:00 plus the duration of 90.5 seconds gives 05:06:30.5.
  EXPECT_EQ(stop.endedAt, isoLiveRecordingReport("2025-06-02T05:06:30.5Z"));
  // The meta was given no stop reason, so the builder falls back to this word.
  EXPECT_EQ(stop.stopReason, "unknown");
  EXPECT_EQ(stop.outcome, "no_output");
  EXPECT_EQ(stop.googleEventID, "g");
  EXPECT_FALSE(stop.iCalUID);  // only the start report carries the UID
  // Applying no event clears the three event fields instead of leaving the earlier values in
  // place.
  stop.applyLinkedEvent(std::nullopt);
  EXPECT_FALSE(stop.googleEventID || stop.eventStart || stop.eventEnd);

  EXPECT_EQ(iso8601Milliseconds(isoLiveRecordingReport("1999-12-31T23:59:59.999Z")), "1999-12-31T23:59:59.999Z");
}

TEST(LiveRecordingReportBody, TheStoredFormRoundTrips) {
  for (LiveRecordingReportKind kind : {LiveRecordingReportKind::start, LiveRecordingReportKind::heartbeat, LiveRecordingReportKind::stop, LiveRecordingReportKind::merge}) {
    // The comparison uses the fully filled report, so fields that wireBody leaves out for a kind
    // must still survive storage.
    LiveRecordingReport report = everything(kind);
    auto back = LiveRecordingReport::fromJson(report.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, report);
  }
  // An unknown kind and a missing recordingId each make the whole read fail; no partly filled
  // report is returned.
  EXPECT_FALSE(LiveRecordingReport::fromJson(platform::json::Json{{"kind", "pause"}, {"recordingId", "R"}}));
  EXPECT_FALSE(LiveRecordingReport::fromJson(platform::json::Json{{"kind", "stop"}}));
}

class LiveRecordingClientTest : public ::testing::Test {
 protected:
  // The session is built from the clock, and the client from the session, so these members must
  // stay in this order.
  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  std::optional<std::string> token = "T";
  int unauthorizedCalls = 0;
  // The lambda reads the token when the client asks for it, so a test can sign out with
  // token.reset() without building a new client.
  BackendLiveRecordingClient client{[this] { return token; }, [this] { ++unauthorizedCalls; }, urlSession};
};

TEST_F(LiveRecordingClientTest, StatusesDecideWhetherAReportIsDroppedOrKept) {
  using E = LiveRecordingReportError;
  // 400 and 404 count as rejected, which means the report can be dropped. 408 and 429 are grouped
  // with 503 as server errors, so the report is kept, and so is 302. 401 has its own error.
  struct Case {
    int status;
    std::optional<E> error;
  } cases[] = {{200, std::nullopt},    {204, std::nullopt},       {400, E::rejected(400)}, {404, E::rejected(404)},
               {408, E::server(408)},  {429, E::server(429)},     {503, E::server(503)},   {302, E::server(302)},
               {401, E::unauthorized()}};
  for (const Case& c : cases) {
    // Capturing the case by reference works because each send is awaited before the loop moves on.
    // A 204 answer has no body by definition.
    backend.setHandler([&](const RecordedRequest&) { return FakeReply::json(c.status, c.status == 204 ? "" : "{}"); });
    auto result = platform::testing::awaitTask(client.send(LiveRecordingReport::heartbeat("R", std::nullopt)));
    if (!c.error) {
      EXPECT_TRUE(result) << c.status;
      continue;
    }
    ASSERT_FALSE(result) << c.status;
    // The failure is a variant: an HTTP answer gives a report error, a broken transport gives a
    // UrlError. The check comes before std::get so that a wrong alternative is printed instead of
    // throwing.
    ASSERT_TRUE(std::holds_alternative<E>(result.error()))
        << c.status << " " << std::get<platform::web::UrlError>(result.error()).description;
    EXPECT_EQ(std::get<E>(result.error()), *c.error) << c.status;
  }
  // Nine statuses were sent and one was a 401; the other failures must not trigger the callback.
  EXPECT_EQ(unauthorizedCalls, 1);
  const RecordedRequest& sent = backend.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/x/api/recordings/live");
  EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer T"));
  EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
  EXPECT_EQ(sent.body, R"({"kind":"heartbeat","recordingId":"R"})");
}

TEST_F(LiveRecordingClientTest, SignedOutSendsNothingAndTransportFailuresPassThrough) {
  token.reset();
  auto result = platform::testing::awaitTask(client.send(LiveRecordingReport::heartbeat("R", std::nullopt)));
  ASSERT_FALSE(result);
  EXPECT_EQ(std::get<LiveRecordingReportError>(result.error()), LiveRecordingReportError::notSignedIn());
  // The missing token is noticed before any request is made, so the server sees nothing.
  EXPECT_TRUE(backend.requests().empty());

  token = "T";
  backend.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    // A reset connection yields no status to classify, so the failure stays a UrlError.
    reply.reset = true;
    return reply;
  });
  result = platform::testing::awaitTask(client.send(LiveRecordingReport::heartbeat("R", std::nullopt)));
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<platform::web::UrlError>(result.error()));
}

}  // namespace
}  // namespace ostrel
