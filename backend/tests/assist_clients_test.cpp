/*
 * Checks the clients for counterparty extraction, term extraction and live assist against a fake
 * backend: the JSON they send, and the value or error they return. The fixture wires all three to
 * one URL session on a manual clock and to one shared token. A test sets the coming reply with
 * answer(), awaits a call, then looks at the newest recorded request, so calls whose bodies are
 * compared have to run one after another. A handler stays in place until it is replaced. Resetting
 * the token plays a signed-out user, and an unchanged request count then shows that nothing was
 * sent.
 */
#include <gtest/gtest.h>

#include "backend/assist_clients.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using platform::json::Json;
using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

// The members stand in dependency order: the session is built from the clock and the clients from
// the session. Destruction runs the other way, so the clients go first.
class AssistClientsTest : public ::testing::Test {
 protected:
  AssistClientsTest() { platform::testing::pumpPostedEvents(clock); }

  // Status and body are captured by value because the handler runs long after this function has
  // returned.
  void answer(int status, QByteArray body) {
    backend.setHandler([status, body](const RecordedRequest&) { return FakeReply::json(status, body); });
  }
  // Parsing the body makes the comparison independent of key order and spacing. At least one
  // request must have been recorded, as back() on an empty list is undefined.
  Json sentBody() { return Json::parse(backend.requests().back().body.toStdString()); }

  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  std::optional<std::string> token = "T";
  // The provider reads the token when it is called, so a test can reset it after the clients have
  // been built.
  BackendCounterpartyExtractor counterparties{[this] { return token; }, urlSession};
  BackendTermExtractor terms{[this] { return token; }, urlSession};
  BackendLiveAssistClient assist{[this] { return token; }, urlSession};
};

TEST_F(AssistClientsTest, CounterpartyExtractionSendsOnlyWhatIsThere) {
  using K = CounterpartyExtractionError::Kind;
  answer(200, "{}");
  // An empty title and empty lists are left out of the body just as absent ones are; the second
  // call below yields the same bytes. The answer {} is accepted and gives a default result, so no
  // field of it is mandatory.
  auto empty = platform::testing::awaitTask(counterparties.extract({"要約", std::string(""), std::vector<std::string>{},
                                                                    std::vector<std::string>{}}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, CounterpartyExtractionResult{});
  EXPECT_EQ(backend.requests().back().body, R"({"summary":"要約"})");
  EXPECT_EQ(backend.requests().back().path, "/x/api/extract-counterparty");
  (void)platform::testing::awaitTask(counterparties.extract({"要約", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(backend.requests().back().body, R"({"summary":"要約"})");

  answer(200, R"({"counterparty":"A社","confidence":"high"})");
  auto named = platform::testing::awaitTask(counterparties.extract({"s", std::string("t"), std::vector<std::string>{"B"},
                                                                    std::vector<std::string>{"A社"}}));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->counterparty, "A社");
  EXPECT_EQ(sentBody(), Json::parse(R"({"summary":"s","title":"t","attendeeNames":["B"],"knownCounterparties":["A社"]})"));

  // The second number of an error is the HTTP status, kept for badResponse and server and 0
  // otherwise. 503 becomes {server, 503}, while 499 and 600 both lie outside the server range and
  // become badResponse. The three bodies with status 200 fail for different reasons: an array at
  // the top, no JSON at all, and a number as the confidence.
  struct Case {
    int status;
    const char* body;
    CounterpartyExtractionError error;
  } cases[] = {{200, "[]", {K::decode, 0}},          {200, "<html>", {K::decode, 0}},
               {200, R"({"confidence":1})", {K::decode, 0}}, {400, "{}", {K::badRequest, 0}},
               {401, "{}", {K::unauthorized, 0}},     {429, "{}", {K::rateLimited, 0}},
               {404, "{}", {K::badResponse, 404}},    {499, "{}", {K::badResponse, 499}},
               {503, "{}", {K::server, 503}},         {600, "{}", {K::badResponse, 600}}};
  for (const Case& c : cases) {
    answer(c.status, c.body);
    auto result = platform::testing::awaitTask(counterparties.extract({"s", {}, {}, {}}));
    ASSERT_FALSE(result) << c.status << c.body;
    EXPECT_EQ(std::get<CounterpartyExtractionError>(result.error()), c.error) << c.status << c.body;
  }
}

TEST_F(AssistClientsTest, CounterpartyTimeOutsAreOfflineAndCancellationsPassThrough) {
  backend.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.hang = true;
    return reply;
  });
  auto waiting = counterparties.extract({"s", {}, {}, {}});
  // The request must have arrived before the clock moves; time advanced earlier would not count
  // towards its time-out.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.requests().size() == 1; }));
  // The time-out runs on the manual clock, so the minute passes without a real wait.
  clock.advanceSeconds(60);
  auto timedOut = platform::testing::awaitTask(std::move(waiting));
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(std::get<CounterpartyExtractionError>(timedOut.error()).kind, CounterpartyExtractionError::Kind::offline);

  token.reset();
  auto signedOut = platform::testing::awaitTask(counterparties.extract({"s", {}, {}, {}}));
  EXPECT_EQ(std::get<CounterpartyExtractionError>(signedOut.error()).kind, CounterpartyExtractionError::Kind::notSignedIn);
  // The one request is that of the hung call; the signed-out call added none.
  EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(AssistClientsTest, TermExtraction) {
  using K = TermExtractError::Kind;
  answer(200, R"({"terms":[]})");
  auto none = platform::testing::awaitTask(terms.extract("メモ", std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(backend.requests().back().body, R"({"notes":"メモ"})");
  answer(200, R"({"terms":["KPI","OKR"]})");
  auto found = platform::testing::awaitTask(terms.extract("n", std::string("ja_JP")));
  EXPECT_EQ(*found, (std::vector<std::string>{"KPI", "OKR"}));
  EXPECT_EQ(sentBody(), Json::parse(R"({"notes":"n","locale":"ja_JP"})"));

  // An empty list is a valid answer, but a missing "terms" is not. The failure arrives as the JSON
  // library's DecodingError, unlike the counterparty client, which has a decode kind of its own.
  answer(200, "{}");
  auto missing = platform::testing::awaitTask(terms.extract("n", std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<platform::json::DecodingError>(missing.error()));
  // Here badResponse alone carries the status: 502 gives {server, 0}, where the counterparty
  // client would report the number.
  struct Case {
    int status;
    TermExtractError error;
  } cases[] = {{403, {K::forbidden, 0}}, {502, {K::server, 0}}, {404, {K::badResponse, 404}},
               {401, {K::unauthorized, 0}}, {429, {K::rateLimited, 0}}};
  for (const Case& c : cases) {
    answer(c.status, "{}");
    auto result = platform::testing::awaitTask(terms.extract("n", std::nullopt));
    ASSERT_FALSE(result);
    EXPECT_EQ(std::get<TermExtractError>(result.error()), c.error) << c.status;
  }
}

TEST_F(AssistClientsTest, LiveAssist) {
  answer(200, R"({"topic":"予算","flow":["a"],"open":[]})");
  // The two segments cover both shapes on the wire. The first number becomes "t", the second is
  // not sent, the mixed channel is written as "mic", and "who" and "c" appear just for the segment
  // that has them.
  std::vector<TranscriptSegment> segments = {{1, 2, TranscriptChannel::mixed, "x", std::nullopt, std::nullopt},
                                             {3, 4, TranscriptChannel::speaker, "y", std::string("佐藤"), 0.5}};
  auto caught = platform::testing::awaitTask(assist.catchup(segments, std::nullopt));
  ASSERT_TRUE(caught);
  EXPECT_EQ(*caught, (CatchupResult{"予算", {"a"}, {}}));
  EXPECT_EQ(sentBody(), Json::parse(R"({"mode":"catchup","segments":[{"t":1,"speaker":"mic","text":"x"},
                                       {"t":3,"speaker":"speaker","text":"y","who":"佐藤","c":0.5}]})"));
  (void)platform::testing::awaitTask(assist.catchup({}, std::string("ja")));
  EXPECT_EQ(sentBody(), Json::parse(R"({"mode":"catchup","segments":[],"locale":"ja"})"));

  // "open" is missing here and the answer is refused, though the empty list in the first reply was
  // fine.
  answer(200, R"({"topic":"t","flow":[]})");
  EXPECT_FALSE(platform::testing::awaitTask(assist.catchup({}, std::nullopt)));
  answer(200, R"({"terms":[{"term":"KPI","explanation":"指標"}]})");
  auto explained = platform::testing::awaitTask(assist.explain({}, std::nullopt));
  ASSERT_TRUE(explained);
  // A missing reading and a missing note both decode to nullopt instead of failing.
  EXPECT_EQ(*explained, (ExplainResult{{{"KPI", std::nullopt, "指標"}}, std::nullopt}));
  EXPECT_EQ(sentBody()["mode"], "explain");

  answer(403, "{}");
  auto forbidden = platform::testing::awaitTask(assist.explain({}, std::nullopt));
  EXPECT_EQ(std::get<AssistError>(forbidden.error()), (AssistError{AssistError::Kind::forbidden, 0}));
  answer(500, "{}");
  EXPECT_EQ(std::get<AssistError>(platform::testing::awaitTask(assist.explain({}, std::nullopt)).error()),
            (AssistError{AssistError::Kind::server, 0}));
  answer(404, "{}");
  EXPECT_EQ(std::get<AssistError>(platform::testing::awaitTask(assist.explain({}, std::nullopt)).error()),
            (AssistError{AssistError::Kind::badResponse, 404}));

  // The count is taken before the token goes, so the last check compares against it.
  std::size_t sent = backend.requests().size();
  token.reset();
  EXPECT_EQ(std::get<AssistError>(platform::testing::awaitTask(assist.catchup(segments, std::nullopt)).error()).kind,
            AssistError::Kind::notSignedIn);
  EXPECT_EQ(backend.requests().size(), sent);
}

}  // namespace
}  // namespace ostrel
