/*
 * Checks the calendar client against a fake backend: the paths, query and bearer token it sends,
 * and how statuses, unreadable bodies and lost connections come back as errors. The fixture shares
 * one token with the client through a callback, so a test can sign the user out by resetting it.
 * Handlers are set per test, and requests are read back in the order they arrived.
 */
#include <gtest/gtest.h>

#include "backend/backend_calendar_client.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "platform/testing/qt/await_task.h"

namespace ostrel {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

class CalendarClientTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  std::optional<std::string> token = "T";
  BackendCalendarClient client{[this] { return token; }, urlSession, QTimeZone("Asia/Tokyo")};
};

TEST_F(CalendarClientTest, RequestsCarryTheQueryAndTheBearerToken) {
  // The middle event has a number as its title. It is dropped on its own and does not fail the
  // answer, so three entries give two events and "Y" sits at index 1.
  backend.setHandler([](const RecordedRequest&) {
    return FakeReply::json(200, R"({"events":[{"title":"X","start":"2025-06-02","end":"2025-06-03"},
                                              {"title":1,"start":"2025-06-02","end":"2025-06-03"},
                                              {"title":"Y","start":"2025-06-02T01:00:00Z","end":"2025-06-02T02:00:00Z"}]})");
  });
  auto next = platform::testing::awaitTask(client.nextEvents(90));
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 2u);
  EXPECT_EQ((*next)[1].title, "Y");

  // 09:00 at +09:00 is 00:00:00Z. Adding 86400.5 seconds gives half a second past midnight on the
  // next day, and the query shows that the fraction is cut and the time is sent in UTC.
  auto from = *platform::json::parseIso8601("2025-06-02T09:00:00+09:00");
  auto range = platform::testing::awaitTask(client.events(from, from.addingSeconds(86400.5)));
  ASSERT_TRUE(range);
  ASSERT_EQ(backend.requests().size(), 2u);
  const RecordedRequest& first = backend.requests()[0];
  EXPECT_EQ(first.path, "/x/api/calendar/next");
  EXPECT_EQ(first.query.toString(), "window=90");
  EXPECT_EQ(first.header("Authorization"), QByteArray("Bearer T"));
  const RecordedRequest& second = backend.requests()[1];
  EXPECT_EQ(second.path, "/x/api/calendar/events");
  // Comparing the decoded form leaves open whether the colons were percent-encoded on the wire.
  EXPECT_EQ(second.query.toString(QUrl::FullyDecoded), "from=2025-06-02T00:00:00Z&to=2025-06-03T00:00:00Z");
}

TEST_F(CalendarClientTest, StatusesMapToTheirErrors) {
  // 204 is a failure although it is a 2xx status, and 302 is reported instead of followed. 600 is
  // past the server range, so it is a badResponse like 404.
  struct Case {
    int status;
    CalendarError error;
  } cases[] = {{204, CalendarError::badResponse(204)}, {401, CalendarError::unauthorized()},
               {503, CalendarError::server()},        {600, CalendarError::badResponse(600)},
               {404, CalendarError::badResponse(404)}, {302, CalendarError::badResponse(302)}};
  for (const Case& c : cases) {
    // Capturing the case by reference works because the call is awaited within the same pass of
    // the loop.
    backend.setHandler([&](const RecordedRequest&) { return FakeReply::json(c.status, c.status == 204 ? "" : "{}"); });
    auto result = platform::testing::awaitTask(client.nextEvents(10));
    ASSERT_FALSE(result) << c.status;
    ASSERT_TRUE(std::holds_alternative<CalendarError>(result.error())) << c.status;
    EXPECT_EQ(std::get<CalendarError>(result.error()), c.error) << c.status;
  }
}

TEST_F(CalendarClientTest, BadBodiesAndTransportFailuresPassThrough) {
  backend.setHandler([](const RecordedRequest& r) {
    // The path decides the failure: the first call gets a body that is no JSON, the other a
    // connection reset.
    if (r.path.endsWith("next")) return FakeReply::json(200, "not json");
    FakeReply reply;
    reply.reset = true;
    return reply;
  });
  auto bad = platform::testing::awaitTask(client.nextEvents(10));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::holds_alternative<platform::json::DecodingError>(bad.error()));
  auto lost = platform::testing::awaitTask(client.events(clock.date(), clock.date()));
  ASSERT_FALSE(lost);
  // Failures below HTTP keep their own type and are not turned into a CalendarError, so callers
  // can tell a lost connection from a refusal.
  ASSERT_TRUE(std::holds_alternative<platform::web::UrlError>(lost.error()));
  EXPECT_EQ(std::get<platform::web::UrlError>(lost.error()).code, platform::web::UrlErrorCode::networkConnectionLost);
}

TEST_F(CalendarClientTest, WithoutATokenNothingIsSent) {
  token.reset();
  // Both calls are finished before the loop body first runs, so the request count at the end
  // covers the two of them.
  for (auto result : {platform::testing::awaitTask(client.nextEvents(10)),
                      platform::testing::awaitTask(client.events(clock.date(), clock.date()))}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<CalendarError>(result.error()), CalendarError::notSignedIn());
  }
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace ostrel
