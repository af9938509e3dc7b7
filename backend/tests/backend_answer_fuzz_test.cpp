#include <gtest/gtest.h>

#include <cmath>

#include "backend/backend_session.h"
#include "backend/backend_summarizer.h"
#include "backend/backend_worklog_client.h"
#include "backend/calendar_event_decoding.h"
#include "backend/summary_model.h"
#include "platform/json/json_writer.h"
#include "platform/testing/support/fuzz_cases.h"

namespace ostrel {
namespace {

using platform::testing::runFuzzCases;

constexpr int kBackendAnswerCases = 1500;

QByteArray answerBytes(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }

TEST(BackendAnswerFuzz, TheAccountAnswerDecodesOrFails) {
  runFuzzCases("api/me", {R"({"email":"user@example.com","features":["summary","worklog"]})", R"({"email":"a@b"})"},
               kBackendAnswerCases, 0x6d650000, [](const std::string& body) { (void)BackendSession::MeResponse::decode(answerBytes(body)); });
}

TEST(BackendAnswerFuzz, CalendarEventsDecodeOrFailAndAnEventsTimesAreUsable) {
  const std::string sample = R"({"events":[{"title":"定例","start":"2025-06-02T05:00:00Z","end":"2025-06-02T06:00:00Z",)"
                             R"("attendees":["a@x"],"attendeeNames":["A"],"hangoutLink":"https://meet.google.com/abc-defg-hij",)"
                             R"("rooms":["R"],"organizer":{"email":"o@x","name":"O"},)"
                             R"("participants":[{"email":"p1@x","responseStatus":"accepted","name":"P1"}],)"
                             R"("location":"本社","id":"e1","recurringEventId":"r1","iCalUID":"u1","attending":true},)"
                             R"({"title":"終日","start":"2025-06-02","end":"2025-06-03"}]})";
  const QTimeZone tokyo("Asia/Tokyo");
  runFuzzCases("calendar events", {sample}, kBackendAnswerCases, 0x63616c65, [&](const std::string& body) {
    auto events = decodeNextEventsResponse(answerBytes(body), tokyo);
    if (!events) return;
    for (const CalendarEvent& event : *events) {
      EXPECT_TRUE(std::isfinite(event.start.unixSeconds()));
      EXPECT_TRUE(std::isfinite(event.end.unixSeconds()));
    }
  });
}

TEST(BackendAnswerFuzz, TheSummaryStreamYieldsEventsAndItsDoneDecodesOrFails) {
  const std::string stream =
      "event: chunk\ndata: # 要約\n\nevent: chunk\ndata: - 決定事項\r\ndata: 続き\n\n: comment\n"
      "event: done\ndata: {\"markdown\":\"# 要約\\n- 決定事項\",\"title\":\"定例\",\"counterparty\":\"株式会社A\","
      "\"model\":\"m1\"}\n\nevent: error\ndata: {}\n\n";
  runFuzzCases("summary event stream", {stream}, kBackendAnswerCases, 0x73736500, [](const std::string& body) {
    EventStreamReader reader;
    std::vector<EventStreamReader::Event> events;
    for (char byte : body) {
      if (auto event = reader.feed(byte)) events.push_back(std::move(*event));
    }
    if (auto last = reader.finish()) events.push_back(std::move(*last));
    for (const auto& event : events) {
      if (event.name != "done") continue;
      auto summary = decodeSummarizeDoneEvent(event.data);
      if (summary) EXPECT_TRUE(platform::json::JsonWriter().write(summary->toJson()));
    }
  });
}

TEST(BackendAnswerFuzz, AWorklogRefusalIsReadAsOneOfItsKinds) {
  runFuzzCases("worklog error body", {R"({"error":"too_many_writes"})", R"({"error":"not_connected","source":"x"})"},
               kBackendAnswerCases, 0x776b6c67, [](const std::string& body) {
                 for (int status : {400, 401, 409, 429, 500}) (void)WorklogError::fromResponse(status, answerBytes(body));
               });
}

}  // namespace
}  // namespace ostrel
