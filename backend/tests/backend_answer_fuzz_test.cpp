/*
 * Runs fuzzed variants of valid sample answers through the backend's decoders, which may accept or
 * refuse a body but must not crash on it. The first tests call the decoders directly and, where a
 * body is accepted, check that the result is usable. The fixture further down sends the bodies
 * through real clients instead: answered() installs a body as the 200 reply of the fake backend,
 * then awaits the client's call. There a refusal also has to be the right kind of error, since the
 * transport itself worked.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "backend/assist_clients.h"
#include "backend/backend_drive_client.h"
#include "backend/backend_session.h"
#include "backend/backend_summarizer.h"
#include "backend/backend_worklog_client.h"
#include "backend/calendar_event_decoding.h"
#include "backend/summary_model.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_writer.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/fuzz_cases.h"

namespace ostrel {
namespace {

using platform::testing::runFuzzCases;

constexpr int kBackendAnswerCases = 1500;

// The length is passed explicitly, so a body with a zero byte in the middle is not cut off there.
QByteArray answerBytes(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }

TEST(BackendAnswerFuzz, TheAccountAnswerDecodesOrFails) {
  // The result is dropped on purpose: a decoded account and a refusal are equally good outcomes,
  // and the case fails just when decoding itself breaks down.
  runFuzzCases("api/me", {R"({"email":"user@example.com","features":["summary","worklog"]})", R"({"email":"a@b"})"},
               kBackendAnswerCases, 0x6d650000, [](const std::string& body) { (void)BackendSession::MeResponse::decode(answerBytes(body)); });
}

TEST(BackendAnswerFuzz, CalendarEventsDecodeOrFailAndAnEventsTimesAreUsable) {
  // The adjacent raw literals join into one JSON document. It holds a timed event with nearly
  // every field and an all-day event with bare dates, so variants start from both forms of time.
  const std::string sample = R"({"events":[{"title":"定例","start":"2025-06-02T05:00:00Z","end":"2025-06-02T06:00:00Z",)"
                             R"("attendees":["a@x"],"attendeeNames":["A"],"hangoutLink":"https://meet.google.com/abc-defg-hij",)"
                             R"("rooms":["R"],"organizer":{"email":"o@x","name":"O"},)"
                             R"("participants":[{"email":"p1@x","responseStatus":"accepted","name":"P1"}],)"
                             R"("location":"本社","id":"e1","recurringEventId":"r1","iCalUID":"u1","attending":true},)"
                             R"({"title":"終日","start":"2025-06-02","end":"2025-06-03"}]})";
  // A bare date such as 2025-06-02 names no instant by itself, so the decoder is handed a time
  // zone.
  const QTimeZone tokyo("Asia/Tokyo");
  runFuzzCases("calendar events", {sample}, kBackendAnswerCases, 0x63616c65, [&](const std::string& body) {
    auto events = decodeNextEventsResponse(answerBytes(body), tokyo);
    // A refused body ends the case. An accepted one must give finite times, because NaN or
    // infinity would spoil later comparisons and date arithmetic.
    if (!events) return;
    for (const CalendarEvent& event : *events) {
      EXPECT_TRUE(std::isfinite(event.start.unixSeconds()));
      EXPECT_TRUE(std::isfinite(event.end.unixSeconds()));
    }
  });
}

TEST(BackendAnswerFuzz, TheSummaryStreamYieldsEventsAndItsDoneDecodesOrFails) {
  // The sample mixes the forms an event stream may take: an event with two data lines, a CR LF
  // among LF line ends, a comment line, a done event with JSON, and an error event.
  const std::string stream =
      "event: chunk\ndata: # 要約\n\nevent: chunk\ndata: - 決定事項\r\ndata: 続き\n\n: comment\n"
      "event: done\ndata: {\"markdown\":\"# 要約\\n- 決定事項\",\"title\":\"定例\",\"counterparty\":\"株式会社A\","
      "\"model\":\"m1\"}\n\nevent: error\ndata: {}\n\n";
  runFuzzCases("summary event stream", {stream}, kBackendAnswerCases, 0x73736500, [](const std::string& body) {
    EventStreamReader reader;
    std::vector<EventStreamReader::Event> events;
    // The reader takes one byte at a time and returns an event on the byte that completes it, so
    // it has to keep its state across calls.
    for (char byte : body) {
      if (auto event = reader.feed(byte)) events.push_back(std::move(*event));
    }
    // The end of input can still yield an event, so finish() has to be called once after the last
    // byte.
    if (auto last = reader.finish()) events.push_back(std::move(*last));
    for (const auto& event : events) {
      // Chunk events carry plain text; the JSON summary is in the done event.
      if (event.name != "done") continue;
      auto summary = decodeSummarizeDoneEvent(event.data);
      // Decoding is not enough: the summary must also be writable as JSON again, and the writer
      // reports a value it can't write by a false result.
      if (summary) { EXPECT_TRUE(platform::json::JsonWriter().write(summary->toJson())); }
    }
  });
}

TEST(BackendAnswerFuzz, AWorklogRefusalIsReadAsOneOfItsKinds) {
  runFuzzCases("worklog error body", {R"({"error":"too_many_writes"})", R"({"error":"not_connected","source":"x"})"},
               kBackendAnswerCases, 0x776b6c67, [](const std::string& body) {
                 // The kind depends on the status as well as the body, so each body is read under
                 // five statuses.
                 for (int status : {400, 401, 409, 429, 500}) (void)WorklogError::fromResponse(status, answerBytes(body));
               });
}

// The clients whose answers are read inside the call: each case is one 200 reply of the
// fake backend, so a failure must be the client's own decoding error, never a transport one.
class BackendClientAnswerFuzz : public ::testing::Test {
 protected:
  // Each of these cases is a request to the fake backend.
  static constexpr int kCases = 400;

  BackendClientAnswerFuzz() { platform::testing::pumpPostedEvents(clock); }

  // The request is passed as a callable and not as a started task, because the handler must be in
  // place before the client sends anything.
  template <typename Call>
  auto answered(const std::string& body, Call call) {
    // The handler outlives this call, as it stays installed until the next case, so it owns its
    // copy of the reply.
    backend.setHandler([reply = answerBytes(body)](const testing::RecordedRequest&) {
      return testing::FakeReply::json(200, reply);
    });
    return platform::testing::awaitTask(call());
  }
  // A template, because the clients return different error variants. Each one passed here must
  // have DecodingError among its alternatives, or this does not compile. The message shows at most
  // 300 bytes of the body.
  template <typename Failure>
  static void expectDecodingError(const Failure& failure, const std::string& body) {
    EXPECT_TRUE(std::holds_alternative<platform::json::DecodingError>(failure)) << body.substr(0, 300);
  }

  platform::ManualClock clock;
  testing::FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  // The token is always present, so a signed-out error can't hide the decoding result.
  TokenProvider token = [] { return std::optional<std::string>("T"); };
  BackendCounterpartyExtractor counterparties{token, urlSession};
  BackendTermExtractor terms{token, urlSession};
  BackendLiveAssistClient assist{token, urlSession};
  BackendDriveClient drive{token, urlSession};
};

TEST_F(BackendClientAnswerFuzz, TheCounterpartyAnswerDecodesOrFailsAsADecodingError) {
  runFuzzCases("extract-counterparty",
               {R"({"counterparty":"株式会社A","confidence":"high"})", R"({"counterparty":null})"}, kCases, 0x63707479,
               [&](const std::string& body) {
                 auto result = answered(body, [&] { return counterparties.extract({"要約", {}, {}, {}}); });
                 if (result) return;
                 // This client wraps an unreadable answer in its own error type with the kind
                 // decode, so expectDecodingError does not fit here.
                 const auto* error = std::get_if<CounterpartyExtractionError>(&result.error());
                 // A failed ASSERT returns from the lambda, which keeps the null pointer from
                 // being read on the next line.
                 ASSERT_NE(error, nullptr) << body.substr(0, 300);
                 EXPECT_EQ(error->kind, CounterpartyExtractionError::Kind::decode) << body.substr(0, 300);
               });
}

TEST_F(BackendClientAnswerFuzz, TheTermsAnswerDecodesOrFailsAsADecodingError) {
  runFuzzCases("extract-terms", {R"({"terms":["見積","SLA","\u00e9"]})"}, kCases, 0x7465726d,
               [&](const std::string& body) {
                 auto result = answered(body, [&] { return terms.extract("メモ", std::string("ja")); });
                 if (!result) expectDecodingError(result.error(), body);
               });
}

TEST_F(BackendClientAnswerFuzz, TheLiveAssistAnswersDecodeOrFailAsADecodingError) {
  // The transcript can stay empty, since these cases vary the answer and not the request.
  const std::vector<TranscriptSegment> segments;
  runFuzzCases("live-assist catchup", {R"({"topic":"予算","flow":["a","b"],"open":["c"]})"}, kCases, 0x63617463,
               [&](const std::string& body) {
                 auto result = answered(body, [&] { return assist.catchup(segments, std::nullopt); });
                 if (!result) expectDecodingError(result.error(), body);
               });
  // One term has a reading and the other has none, and the note is null, so variants start from
  // both present and absent optional fields.
  runFuzzCases("live-assist explain",
               {R"({"terms":[{"term":"SLA","reading":"エスエルエー","explanation":"品質の合意"},)"
                R"({"term":"PoC","explanation":"検証"}],"note":null})"},
               kCases, 0x6578706c, [&](const std::string& body) {
                 auto result = answered(body, [&] { return assist.explain(segments, std::string("ja")); });
                 if (!result) expectDecodingError(result.error(), body);
               });
}

TEST_F(BackendClientAnswerFuzz, TheDriveAnswersDecodeOrFailAsADecodingError) {
  // The second sample has a null state and leaves out two fields of the first, which gives the
  // optional parts their own starting point.
  runFuzzCases("drive store",
               {R"({"docUrl":"https://docs.example/d/1","fileId":"f1","reused":false,"state":"held",)"
                R"("publishAfter":"2025-06-02T11:05:00Z"})",
                R"({"docUrl":"u","fileId":"f","state":null})"},
               kCases, 0x64737472, [&](const std::string& body) {
                 auto result = answered(body, [&] { return drive.store(DriveStoreRequest{}); });
                 if (!result) return expectDecodingError(result.error(), body);
                 // The publishing time is optional, but once decoded it must be a finite number
                 // like the event times above.
                 if (result->publishAfter) { EXPECT_TRUE(std::isfinite(result->publishAfter->unixSeconds())); }
               });
  // "failed" appears both as a list and as null.
  runFuzzCases("drive publish",
               {R"({"published":2,"held":1,"fileIds":["f1","f2"],"failed":[{"key":"k","error":"quota"}]})",
                R"({"published":0,"held":0,"fileIds":[],"failed":null})"},
               kCases, 0x64707562, [&](const std::string& body) {
                 auto result = answered(body, [&] { return drive.publish("R", std::nullopt); });
                 if (!result) expectDecodingError(result.error(), body);
               });
  runFuzzCases("drive discard",
               {R"({"discarded":1,"archived":0,"fileIds":["f1"],"failed":[{"key":"k","error":"gone"}]})"}, kCases,
               0x64646973, [&](const std::string& body) {
                 auto result = answered(body, [&] { return drive.discard("R"); });
                 if (!result) expectDecodingError(result.error(), body);
               });
}

}  // namespace
}  // namespace ostrel
