/*
 * Checks the worklog client's two calls, plan and register, against a fake backend: the exact
 * bytes sent, and the error each kind of answer turns into. The fixture supplies one week key and
 * one recording, and every test goes through the same client, session and manual clock. A failed
 * call carries one of two error types, a worklog error or a URL error, and the second is what a
 * cancelled call gives. Moving the manual clock forward triggers the time-out without a real wait.
 */
#include <gtest/gtest.h>

#include "backend/backend_worklog_client.h"
#include "backend/tests/fake_backend.h"
#include "worklog/worklog_week.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;
using K = WorklogError::Kind;

// The second argument lets fractional seconds through, which the fixture's recording start needs.
// value() throws on text that doesn't parse, so a mistyped date shows at once.
platform::Date at(const char* iso) { return platform::json::parseIso8601(iso, true).value(); }

// A complete, decodable plan with one item. It also serves as the body of the 201 row, to show
// that a good body does not make up for a wrong status.
const char* kPlan = R"({"week":"2025-06-02","items":[{"key":"k","date":"2025-06-02","kind":"meeting","label":"L",)"
                    R"("status":"new","minutes":60,"slices":[]}]})";

class WorklogClientTest : public ::testing::Test {
 protected:
  WorklogClientTest() { platform::testing::pumpPostedEvents(clock); }

  // Blocks until the call has finished, so a handler that refers to a test's local variables is
  // not needed after this returns.
  WorklogResult<WorklogPlan> plan() { return platform::testing::awaitTask(client.plan(week, recordings)); }

  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  std::optional<std::string> token = "T";
  BackendWorklogClient client{[this] { return token; }, urlSession};
  // A Wednesday's week, sent as its Monday.
  std::string week = WorklogWeek::dateKey(WorklogWeek(at("2025-06-04T12:00:00+09:00")).monday());
  // The start has half a second, which the body must not show: 01:00:00.5Z is sent as 01:00:00Z.
  std::vector<WorklogRecording> recordings{
      {"R1", "定例", at("2025-06-02T01:00:00.5Z"), at("2025-06-02T02:00:00Z")}};
};

TEST_F(WorklogClientTest, BodiesCarryTheMondayKeyAndAlwaysAskForOverlays) {
  backend.setHandler([](const RecordedRequest& request) {
    // One handler serves both endpoints and tells them apart by the end of the path; anything but
    // register gets the plan.
    if (request.path.endsWith("register"))
      return FakeReply::json(200, R"({"week":"2025-06-02","items":[],"failed":[{"key":"k","reason":"gone"}]})");
    return FakeReply::json(200, kPlan);
  });
  auto planned = plan();
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->items.at(0).kind, WorklogItem::Kind::meeting);
  const RecordedRequest& sent = backend.requests().at(0);
  EXPECT_EQ(sent.path, "/x/api/worklog/plan");
  EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer T"));
  EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
  // Compared as text, not as parsed JSON, so the order of the keys and the absence of spaces are
  // part of what is checked.
  EXPECT_EQ(sent.body.toStdString(),
            R"({"week":"2025-06-02","recordings":[{"id":"R1","title":"定例","start":"2025-06-02T01:00:00Z",)"
            R"("end":"2025-06-02T02:00:00Z"}],"overlays":true})");

  // The three lists are the keys shown, checked and left. The last is empty here and is still
  // sent, as "leave":[].
  auto registered = platform::testing::awaitTask(client.registerPlan(week, recordings, {"k", "m"}, {"k"}, {}));
  ASSERT_TRUE(registered);
  // The reason "gone" in the reply is turned into planChanged.
  EXPECT_EQ(registered->failed.at(0).problem, WorklogRegisterResult::Failure::Problem::planChanged);
  EXPECT_EQ(backend.requests().at(1).path, "/x/api/worklog/register");
  EXPECT_EQ(backend.requests().at(1).body.toStdString(),
            R"({"week":"2025-06-02","recordings":[{"id":"R1","title":"定例","start":"2025-06-02T01:00:00Z",)"
            R"("end":"2025-06-02T02:00:00Z"}],"shown":["k","m"],"checked":["k"],"leave":[],"overlays":true})");
}

// Codes are matched exactly, so "Too_Many_Writes" isn't recognised and stays as the text of a bad
// request. A code that isn't a string, such as 7, or an empty body gives no text at all. The
// status decides first: the same code that means calendarWriteRequired under 403 is ignored under
// 409. For 503 the code names the source that failed. Just 200 counts as success, and a 200 whose
// body lacks "items" is reported as badResponse(200).
TEST_F(WorklogClientTest, FailedAnswersMapByStatusAndErrorCode) {
  struct Case {
    int status;
    QByteArray body;
    WorklogError error;
  } cases[] = {
      {400, R"({"error":"too_many_writes"})", WorklogError::of(K::tooManyWrites)},
      {400, R"({"error":"Too_Many_Writes"})", WorklogError::badRequest("Too_Many_Writes")},
      {400, "", WorklogError::badRequest(std::nullopt)},
      {400, R"({"error":7})", WorklogError::badRequest(std::nullopt)},
      {401, "{}", WorklogError::of(K::unauthorized)},
      {403, R"({"error":"calendar_write_required"})", WorklogError::of(K::calendarWriteRequired)},
      {403, R"({"error":"feature_disabled"})", WorklogError::of(K::featureDisabled)},
      {403, "{}", WorklogError::badResponse(403)},
      {403, R"(["calendar_write_required"])", WorklogError::badResponse(403)},
      {409, R"({"error":"calendar_write_required"})", WorklogError::of(K::inProgress)},
      {503, "not json", WorklogError::unavailable(std::nullopt)},
      {503, R"({"error":"materials_unavailable"})", WorklogError::unavailable(WorklogSource::materials)},
      {503, R"({"error":"calendar_unavailable"})", WorklogError::unavailable(WorklogSource::calendar)},
      {503, R"({"error":"dictionary_unavailable"})", WorklogError::unavailable(WorklogSource::dictionary)},
      {502, "{}", WorklogError::of(K::server)},
      {500, "{}", WorklogError::of(K::server)},
      {404, "{}", WorklogError::badResponse(404)},
      {201, kPlan, WorklogError::badResponse(201)},
      {302, "", WorklogError::badResponse(302)},
      {200, R"({"week":"2025-06-02"})", WorklogError::badResponse(200)},
      {200, "<html>", WorklogError::badResponse(200)},
  };
  for (const Case& c : cases) {
    // The handler refers to the current row, which is fine because plan() waits for the answer
    // before the loop moves on.
    backend.setHandler([&](const RecordedRequest&) { return FakeReply::json(c.status, c.body); });
    auto result = plan();
    ASSERT_FALSE(result) << c.status << " " << c.body.toStdString();
    // Checked before std::get, which throws when the variant holds the other error type.
    ASSERT_TRUE(std::holds_alternative<WorklogError>(result.error())) << c.status;
    EXPECT_EQ(std::get<WorklogError>(result.error()), c.error) << c.status << " " << c.body.toStdString();
  }
}

TEST_F(WorklogClientTest, SignedOutTransportFailuresAndCancellation) {
  token.reset();
  auto result = plan();
  ASSERT_FALSE(result);
  EXPECT_EQ(std::get<WorklogError>(result.error()), WorklogError::of(K::notSignedIn));
  EXPECT_TRUE(backend.requests().empty());
  // Signed in again, or the calls below would stop at the token check and never reach the backend.
  token = "T";

  // A time-out is a network failure, never a cancellation.
  backend.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.hang = true;
    return reply;
  });
  std::optional<WorklogResult<WorklogPlan>> timedOut;
  // The coroutine reaches its captures through this lambda object, so the lambda needs a name and
  // must outlive the task; a temporary would be gone at the first suspension.
  auto waiting = [&]() -> QCoro::Task<void> { timedOut.emplace(co_await client.plan(week, recordings)); };
  QCoro::Task<void> task = waiting();
  // The request has to be under way before the clock moves; otherwise the 61 seconds could pass
  // before the time-out is being counted.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.requests().size() == 1; }));
  clock.advanceSeconds(61);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return timedOut.has_value(); }));
  ASSERT_FALSE(*timedOut);
  EXPECT_EQ(std::get<WorklogError>(timedOut->error()), WorklogError::of(K::network));

  platform::CancellationSource cancel;
  // Cancelled before the call starts. The handler still never answers, so it is not a reply that
  // ends this call.
  cancel.cancel();
  auto cancelled = platform::testing::awaitTask(client.plan(week, recordings, cancel.token()));
  ASSERT_FALSE(cancelled);
  ASSERT_TRUE(std::holds_alternative<platform::web::UrlError>(cancelled.error()));
  EXPECT_TRUE(std::get<platform::web::UrlError>(cancelled.error()).isCancellation());
}

}  // namespace
}  // namespace ostrel
