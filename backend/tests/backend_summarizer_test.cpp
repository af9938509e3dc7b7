/*
 * Runs the summarizer against a fake backend with scripted replies and checks the events the
 * stream yields, the failure it ends with and the requests the fake recorded. Each test first
 * installs a reply handler, then starts a summary and in most cases drains it through a helper
 * that turns the stream into plain strings. The token is read through a callback, so a test can
 * sign out between two calls. Recorded requests pile up in the fake, so the table loops clear them
 * before each row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "backend/backend_summarizer.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;
using BackendSummarizerKind = SummarizationError::Kind;

// The payload holds no line break, so it fits on a single data line of an event.
constexpr const char* kDone = R"({"summary":{"markdown":"# 要約","title":"T"},"model":"m1"})";

struct Outcome {
  std::vector<std::string> events;  // "chunk:<text>", "done:<markdown>" or "restart"
  // Empty when the stream ended normally. Events seen before a failure stay in the list, so a row
  // can expect both.
  std::optional<SummarizeFailure> failure;
};

class BackendSummarizerTest : public ::testing::Test {
 protected:
  // The first segment carries a name and a confidence and the second has neither, so one request
  // covers both the written and the omitted keys.
  SummarizeRequest request() {
    SummarizeRequest r;
    r.recordingId = "20250602-140500-ABCD";
    r.locale = "ja_JP";
    r.style = SummaryStyle::minutes;
    r.segments = {{1.5, 3, TranscriptChannel::speaker, "こんにちは", std::string("佐藤"), 0.9},
                  {4, 5, TranscriptChannel::mixed, "はい", std::nullopt, std::nullopt}};
    return r;
  }

  // Pulls items until the stream gives an error or an empty item, which is the normal end. waitFor
  // blocks until the coroutine is done, so its references to stream and outcome stay valid for as
  // long as it runs.
  Outcome collect(SummarizeStream stream) {
    Outcome outcome;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
      for (;;) {
        auto pending = stream.next();
        auto item = co_await pending;
        if (!item) {
          outcome.failure = item.error();
          co_return;
        }
        if (!*item) co_return;
        const SummarizeEvent& event = **item;
        switch (event.kind) {
          case SummarizeEvent::Kind::chunk: outcome.events.push_back("chunk:" + event.text); break;
          case SummarizeEvent::Kind::done: outcome.events.push_back("done:" + event.summary.markdown); break;
          case SummarizeEvent::Kind::restart: outcome.events.push_back("restart"); break;
        }
      }
    }());
    return outcome;
  }

  // The handler holds its own copies of the chunks and the status, so it can answer a second POST
  // with the same bytes, which the restart row relies on. An empty chunk list gives a plain {}
  // body instead.
  void serve(std::vector<QByteArray> chunks, int status = 200) {
    backend.setHandler([chunks, status](const RecordedRequest&) {
      FakeReply reply;
      reply.status = status;
      reply.headers = {{"Content-Type", "text/event-stream"}};
      reply.chunks = chunks;
      if (chunks.empty()) reply.body = "{}";
      return reply;
    });
  }

  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  std::optional<std::string> token = "T";
  // Members are built in declaration order, so the session and the token exist before the
  // summarizer that uses them. The zone shows up in the request body, where 05:05Z is written as
  // 14:05+09:00.
  BackendSummarizer summarizer{[this] { return token; }, urlSession, QTimeZone("Asia/Tokyo")};
};

TEST_F(BackendSummarizerTest, EventStreamsAsATable) {
  const QByteArray done = QByteArray("event: done\ndata: ") + kDone + "\n\n";
  // One space after the colon is dropped, so "data:x" gives "x" and "data:  y" gives " y"; two
  // data lines are joined with a line feed. The byte 0xff becomes U+FFFD. Its literal is split
  // before the b because b is a hex digit and would otherwise be read as part of the escape.
  struct Case {
    const char* name;
    // A piece may end in the middle of a word: "event: ch" and "unk\nda" mean something only once
    // joined, so parsing has to carry an unfinished line over to the next piece.
    std::vector<QByteArray> chunks;
    std::vector<std::string> events;
    std::optional<SummarizeFailure> failure;
    // 2 only where the stream ends without a done event: the first pass yields p, a restart tells
    // the reader to drop it, the second pass yields p again and then the summary fails with -3. An
    // error event or an undecodable done ends the stream after one POST, and a done that follows
    // an error event is not delivered.
    std::size_t posts;
  } cases[] = {
      {"chunk then done", {"event: chunk\ndata: 本日は\n\n", done}, {"chunk:本日は", "done:# 要約"}, {}, 1},
      {"CRLF lines", {"event: chunk\r\ndata: a\r\n\r\n", "event: done\r\ndata: " + QByteArray(kDone) + "\r\n\r\n"},
       {"chunk:a", "done:# 要約"}, {}, 1},
      {"two data lines", {"event: chunk\ndata: one\ndata: two\n\n", done}, {"chunk:one\ntwo", "done:# 要約"}, {}, 1},
      {"one space stripped, not two", {"event:chunk\ndata:x\n\nevent: chunk\ndata:  y\n\n", done},
       {"chunk:x", "chunk: y", "done:# 要約"}, {}, 1},
      {"split across chunks", {"event: ch", "unk\nda", "ta: z\n", "\n", done}, {"chunk:z", "done:# 要約"}, {}, 1},
      {"last event without its blank line", {"event: done\ndata: " + QByteArray(kDone)}, {"done:# 要約"}, {}, 1},
      {"last event with a line feed only", {"event: done\ndata: " + QByteArray(kDone) + "\n"}, {"done:# 要約"}, {}, 1},
      {"data without a name is ignored", {"data: stray\n\n: comment\nid: 3\n\n", done}, {"done:# 要約"}, {}, 1},
      {"invalid UTF-8 is replaced", {"event: chunk\ndata: a\xff" "b\n\n", done}, {"chunk:a\xef\xbf\xbd" "b", "done:# 要約"}, {}, 1},
      {"no done: sent twice, the second time from the start", {"event: chunk\ndata: p\n\n"},
       {"chunk:p", "restart", "chunk:p"},
       SummarizeFailure{SummarizationError::badResponse(-3)}, 2},
      {"error event", {"event: chunk\ndata: p\n\nevent: error\ndata: boom\n\n", done}, {"chunk:p"},
       SummarizeFailure{SummarizationError::of(BackendSummarizerKind::streamError)}, 1},
      {"undecodable done", {"event: done\ndata: {\"summary\":{}}\n\n"}, {},
       SummarizeFailure{SummarizationError::badResponse(-2)}, 1},
  };
  for (const Case& c : cases) {
    backend.clearRequests();
    serve(c.chunks);
    Outcome outcome = collect(summarizer.summarize(request()));
    EXPECT_EQ(outcome.events, c.events) << c.name;
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
    EXPECT_EQ(backend.requests().size(), c.posts) << c.name;
  }
}

// 500 and 503 share one kind, while 404 and 204 have none of their own and keep their number in
// badResponse. 204 fails although it is a success code, since it brings no summary.
TEST_F(BackendSummarizerTest, StatusesMapToTheirCases) {
  struct Case {
    int status;
    SummarizationError error;
  } cases[] = {{400, SummarizationError::of(BackendSummarizerKind::badRequest)},   {401, SummarizationError::of(BackendSummarizerKind::unauthorized)},
               {403, SummarizationError::of(BackendSummarizerKind::forbidden)},    {409, SummarizationError::of(BackendSummarizerKind::conflict)},
               {429, SummarizationError::of(BackendSummarizerKind::rateLimited)},  {500, SummarizationError::of(BackendSummarizerKind::server)},
               {503, SummarizationError::of(BackendSummarizerKind::server)},       {404, SummarizationError::badResponse(404)},
               {204, SummarizationError::badResponse(204)}};
  for (const Case& c : cases) {
    backend.clearRequests();
    serve({}, c.status);
    Outcome outcome = collect(summarizer.summarize(request()));
    EXPECT_TRUE(outcome.events.empty()) << c.status;
    EXPECT_EQ(outcome.failure, SummarizeFailure{c.error}) << c.status;
    EXPECT_EQ(backend.requests().size(), 1u) << c.status;  // never retried
  }
}

TEST_F(BackendSummarizerTest, TheRequestBody) {
  serve({QByteArray("event: done\ndata: ") + kDone + "\n\n"});
  SummarizeRequest r = request();
  r.meeting = SummaryMeetingInfo{*platform::json::parseIso8601("2025-06-02T05:05:00Z"), std::string("定例"),
                                 std::nullopt};
  // The scripted reply has to contain a done event; without one the summarizer would post again
  // and the count below would be 2.
  collect(summarizer.summarize(r));
  ASSERT_EQ(backend.requests().size(), 1u);
  const RecordedRequest& sent = backend.requests()[0];
  EXPECT_EQ(sent.path, "/x/api/summarize");
  EXPECT_EQ(sent.header("Accept"), QByteArray("text/event-stream"));
  EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
  EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer T"));
  // Both sides are parsed before comparing, so key order and spacing don't matter. The mixed
  // channel is sent as "mic", and the segment without a name or confidence has no "who" or "c".
  auto body = platform::json::Json::parse(sent.body.toStdString());
  EXPECT_EQ(body, platform::json::Json::parse(R"({
    "recordingId": "20250602-140500-ABCD", "locale": "ja_JP", "style": "minutes",
    "segments": [{"t": 1.5, "speaker": "speaker", "text": "こんにちは", "who": "佐藤", "c": 0.9},
                 {"t": 4, "speaker": "mic", "text": "はい"}],
    "meeting": {"startedAt": "2025-06-02T14:05:00+09:00", "title": "定例"}})"));

  // From here the body is built directly, without a POST, so the handler plays no part.
  r.knownCounterparties = {"A社"};
  r.meeting.reset();
  r.notes = "メモ";
  auto withNames = platform::json::Json::parse(*summarizer.requestBody(r));
  EXPECT_EQ(withNames["knownCounterparties"], platform::json::Json::parse(R"(["A社"])"));
  EXPECT_EQ(withNames["notes"], "メモ");
  EXPECT_FALSE(withNames.contains("meeting"));
}

TEST_F(BackendSummarizerTest, NothingIsSentWithoutATokenOrWithAnUnencodableBody) {
  serve({});
  SummarizeRequest r = request();
  // JSON has no way to write NaN, so encoding fails with -1. The token is still set here, which
  // rules out the signed-out error as the cause.
  r.segments[0].confidence = std::nan("");
  EXPECT_EQ(collect(summarizer.summarize(r)).failure, SummarizeFailure{SummarizationError::badResponse(-1)});
  token.reset();
  // A fresh request without the NaN is used, so the missing token is what stops this call.
  EXPECT_EQ(collect(summarizer.summarize(request())).failure, SummarizeFailure{SummarizationError::of(BackendSummarizerKind::notSignedIn)});
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(BackendSummarizerTest, DroppingTheStreamStopsTheReadingAndSendsNoSecondRequest) {
  backend.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.chunks = {"event: chunk\ndata: first\n\n"};
    // The reply never finishes by itself, so the transfer can leave the session only by being
    // ended from this side.
    reply.keepOpen = true;
    return reply;
  });
  std::optional<SummarizeEvent> first;
  {
    SummarizeStream stream = summarizer.summarize(request());
    auto item = platform::testing::awaitTask(stream.next());
    ASSERT_TRUE(item);
    // The event is copied out because the stream is destroyed at the end of this block, which is
    // the step under test.
    first = **item;
  }
  EXPECT_EQ(first->text, "first");
  ASSERT_TRUE(platform::testing::waitUntil([&] { return urlSession.inFlight() == 0; }));
  // A second POST would arrive a little later, so the loop runs on for 100 ms before the requests
  // are counted.
  platform::testing::runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(BackendSummarizerTest, ATransportFailureIsNetwork) {
  backend.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    // The connection breaks before any status arrives, so there is no code to map and the failure
    // is the network kind.
    reply.reset = true;
    return reply;
  });
  EXPECT_EQ(collect(summarizer.summarize(request())).failure, SummarizeFailure{SummarizationError::of(BackendSummarizerKind::network)});
}

}  // namespace
}  // namespace ostrel
