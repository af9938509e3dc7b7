/*
 * Tests `UrlSession` against a `FakeHttpServer` on this computer, from plain fetches through
 * streams and redirects to downloads into files. Time-outs run on a `ManualClock`, so a minute of
 * silence takes no real minute. Tests that step in during a request start the task, wait until the
 * server has recorded the request or bytes have arrived, then move the clock, cancel or drop the
 * session, and only then await the result. A result that converts to false is a transport failure;
 * an HTTP error status still counts as an answer.
 */
#include <gtest/gtest.h>

#include <QNetworkReply>
#include <qcoro/qcorotask.h>

#include <fstream>
#include <sstream>

#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/web/testing/fake_http_server.h"
#include "platform/web/url_session.h"

namespace platform::web {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;
using testing::RecordedRequest;

// The clock is declared before the session that is built on it, and so also outlives it. The
// server is destroyed first.
class UrlSessionTest : public ::testing::Test {
 protected:
  UrlSessionTest() { platform::testing::pumpPostedEvents(clock); }

  // Blocks until the request has ended. A test that has to act while the request is under way
  // calls `session.data` itself and keeps the task.
  UrlResult<UrlResponse> fetch(UrlRequest request) { return platform::testing::awaitTask(session.data(std::move(request))); }

  ManualClock clock;
  UrlSession session{clock};
  FakeHttpServer server;
};

TEST_F(UrlSessionTest, AnswersCarryStatusHeadersAndBodyAndRequestsTheirOwn) {
  server.setHandler([](const RecordedRequest& r) {
    // The body is echoed, so one exchange shows that the bytes arrive intact in both directions.
    FakeReply reply = FakeReply::json(201, "{\"echo\":\"" + r.body + "\"}");
    reply.headers.emplace_back("X-Trace", "t1");
    return reply;
  });
  UrlRequest request;
  request.method = "POST";
  request.url = server.url("/api/x");
  request.setHeader("Authorization", "Bearer A");
  request.setHeader("authorization", "Bearer B");  // names are case-insensitive: replaced
  request.setHeader("Content-Type", "application/json");
  request.body = "abc";
  auto result = fetch(request);
  ASSERT_TRUE(result) << result.error().description;
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "{\"echo\":\"abc\"}");
  EXPECT_EQ(result->header("x-trace"), QByteArray("t1"));
  ASSERT_EQ(server.requests().size(), 1u);
  const RecordedRequest& seen = server.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/x");
  // `header` gives the first match, so a "Bearer A" still sent ahead of the second value would
  // show here.
  EXPECT_EQ(seen.header("Authorization"), QByteArray("Bearer B"));
  EXPECT_EQ(seen.body, "abc");
}

TEST_F(UrlSessionTest, ErrorStatusesAreAnswersNotTransportFailures) {
  // Qt reports many of these statuses as network errors, yet each has to come back as a result
  // with its number. 408 must not turn into the session's own time-out, 302 comes without a
  // Location, and 600 lies outside the standard classes.
  for (int status : {204, 302, 400, 401, 403, 404, 405, 408, 409, 413, 429, 500, 503, 600}) {
    // A 204 answer may not have a body, so it gets none.
    server.setHandler([status](const RecordedRequest&) { return FakeReply::json(status, status == 204 ? "" : "{}"); });
    UrlRequest request;
    request.url = server.url("/s");
    auto result = fetch(request);
    ASSERT_TRUE(result) << status << " " << result.error().description;
    EXPECT_EQ(result->status, status);
  }
}

TEST_F(UrlSessionTest, AReplyThatIsNotHttpHasNoStatus) {
  platform::testing::TemporaryDirectory dir;
  auto file = dir.path() / "page.txt";
  std::ofstream(file) << "local";
  UrlRequest request;
  request.url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  auto result = fetch(request);
  ASSERT_TRUE(result) << result.error().description;
  // The status is optional: a file URL gives a body but no HTTP status line, and that is not a
  // failure.
  EXPECT_FALSE(result->status);
  EXPECT_EQ(result->body, "local");
}

TEST_F(UrlSessionTest, TransportFailuresHaveTheirClasses) {
  quint16 closedPort = 0;
  {
    FakeHttpServer gone;
    // The inner scope closes this server before the request is made, so its port is known but the
    // server no longer listens on it.
    closedPort = gone.port();
  }
  UrlRequest refused;
  refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort));
  auto result = fetch(refused);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, UrlErrorCode::cannotConnectToHost);

  server.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    // The server takes the request and then drops the connection without a byte, which has to
    // differ from never having connected.
    reply.reset = true;
    return reply;
  });
  UrlRequest reset;
  reset.url = server.url("/reset");
  result = fetch(reset);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, UrlErrorCode::networkConnectionLost);

  UrlRequest unsupported;
  // The address is well formed; it is the scheme that the session does not serve.
  unsupported.url = QUrl("gopher://127.0.0.1/x");
  result = fetch(unsupported);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, UrlErrorCode::badURL);
}

// Checks the mapping function directly, without a network, as errors such as a failed TLS
// handshake or a lost network do not arise from the plain loopback server. Three different Qt
// errors share `notConnectedToInternet`, and the refused proxy stands for errors without a class
// of their own.
TEST(UrlErrorTable, QtNetworkErrorsMapToTheTransportClasses) {
  struct Case {
    QNetworkReply::NetworkError error;
    UrlErrorCode code;
  } cases[] = {
      {QNetworkReply::HostNotFoundError, UrlErrorCode::cannotFindHost},
      {QNetworkReply::ConnectionRefusedError, UrlErrorCode::cannotConnectToHost},
      {QNetworkReply::RemoteHostClosedError, UrlErrorCode::networkConnectionLost},
      {QNetworkReply::TimeoutError, UrlErrorCode::timedOut},
      {QNetworkReply::TemporaryNetworkFailureError, UrlErrorCode::notConnectedToInternet},
      {QNetworkReply::NetworkSessionFailedError, UrlErrorCode::notConnectedToInternet},
      {QNetworkReply::UnknownNetworkError, UrlErrorCode::notConnectedToInternet},
      {QNetworkReply::SslHandshakeFailedError, UrlErrorCode::secureConnectionFailed},
      {QNetworkReply::ProxyConnectionRefusedError, UrlErrorCode::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(urlErrorCodeForNetworkError(c.error), c.code) << c.error;
}

TEST_F(UrlSessionTest, SilenceForTheIdleTimeIsATimeOutAndNeverACancellation) {
  server.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.hang = true;
    return reply;
  });
  UrlRequest request;
  request.url = server.url("/slow");
  auto task = session.data(request);
  // The clock may move only once the request is under way; otherwise the advance could come before
  // the wait that it is meant to run out.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return server.requests().size() == 1; }));
  // The request sets no time-out, so the default applies: at 59.9 s it must still wait, and at
  // 59.9 + 0.2 = 60.1 s it must have ended. That places the limit at about 60 s.
  clock.advanceSeconds(59.9);
  // Lets the event loop run, so that a time-out fired too early would be seen by the next check.
  platform::testing::runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_FALSE(task.isReady());
  clock.advanceSeconds(0.2);
  auto result = platform::testing::awaitTask(std::move(task));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, UrlErrorCode::timedOut);
}

TEST_F(UrlSessionTest, CancellingTheTokenGivesTheCancellationCode) {
  server.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.hang = true;
    return reply;
  });
  CancellationSource source;
  UrlRequest request;
  request.url = server.url("/slow");
  auto task = session.data(request, source.token());
  ASSERT_TRUE(platform::testing::waitUntil([&] { return server.requests().size() == 1; }));
  // The clock is not moved in this test, so the idle time cannot be what ends the request.
  source.cancel();
  auto result = platform::testing::awaitTask(std::move(task));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().isCancellation());
}

// Awaits `task` and keeps what it gives, without blocking the caller.
QCoro::Task<void> keepResult(QCoro::Task<UrlResult<UrlResponse>> task, std::optional<UrlResult<UrlResponse>>& out) {
  // The coroutine's frame owns `task`, as it is passed by value. `out` is only referred to, so the
  // caller's variable has to outlive the wait.
  out.emplace(co_await task);
}

TEST(UrlSessionLifetime, ARequestThatOutlivesItsSessionEndsAsCancelled) {
  ManualClock clock;
  platform::testing::pumpPostedEvents(clock);
  FakeHttpServer server;
  server.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.hang = true;
    return reply;
  });
  // Held by pointer so that the session can be destroyed while the clock, the server and the
  // waiting task live on.
  auto session = std::make_unique<UrlSession>(clock);
  UrlRequest request;
  request.url = server.url("/slow");
  auto task = session->data(request);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return server.requests().size() == 1; }));
  // As at quit: the session goes while its request still waits.
  std::optional<UrlResult<UrlResponse>> result;
  // QCoro tasks start at once and run to their first suspension, so the request already has a
  // waiter when the session goes. Without one, the test would not show that the waiter is resumed.
  auto waiting = keepResult(std::move(task), result);
  session.reset();
  // The event loop has to run here, as the waiter may be resumed only after `reset` has returned.
  // A request that never ended would fail at this line.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return result.has_value(); }));
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().isCancellation());
}

TEST_F(UrlSessionTest, ByteStreamDeliversTheBodyAsItArrives) {
  server.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.chunks = {"data: one\n\n", "data: two\n\n", "data: three\n\n"};
    return reply;
  });
  UrlRequest request;
  request.url = server.url("/stream");
  QByteArray all;
  std::optional<int> status;
  // The lambda captures locals by reference, which holds because `waitFor` returns only when the
  // coroutine has finished.
  QCoro::waitFor([&]() -> QCoro::Task<void> {
    auto opening = session.bytes(request);
    auto stream = co_await opening;
    // Leaves `status` empty, so a stream that did not open fails the status check below.
    if (!stream) co_return;
    status = stream->response().status;
    for (;;) {
      auto pending = stream->next();
      auto chunk = co_await pending;
      // The outer result is false on a failure and the inner value is empty at the end of the
      // body. Both leave the loop, and a stream cut short then shows as missing text.
      if (!chunk || !*chunk) break;
      all += **chunk;
    }
  }());
  EXPECT_EQ(status, 200);
  // Only the joined text is compared, because the network may split or merge the server's chunks.
  EXPECT_EQ(all, "data: one\n\ndata: two\n\ndata: three\n\n");
}

TEST_F(UrlSessionTest, ARedirectReachesTheCallerAndIsNotFollowed) {
  FakeHttpServer elsewhere;
  server.setHandler([&](const RecordedRequest&) {
    FakeReply reply = FakeReply::json(302, "");
    // The other server listens on its own port, which makes it another origin; a followed redirect
    // would be recorded there.
    reply.headers.emplace_back("Location", elsewhere.url("/take").toEncoded());
    return reply;
  });
  UrlRequest away;
  away.url = server.url("/away");
  away.setHeader("Authorization", "Bearer T");
  auto result = fetch(away);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 302);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A download follows a redirect to another origin without its credentials, to plain http only
// from and to this computer, and only a few hops.
TEST_F(UrlSessionTest, ADownloadFollowsSecureRedirectsAndKeepsItsTokenToItsOwnOrigin) {
  FakeHttpServer elsewhere;
  elsewhere.setHandler([](const RecordedRequest&) { return FakeReply{200, {}, "the file", {}}; });
  // "/here" leads to "/away" on the same origin, and "/away" to "/take" on the other server, so
  // one download crosses both kinds of hop. "/plain" names a host that is not this computer over
  // plain http, and "/loop" leads back to itself without end.
  server.setHandler([&](const RecordedRequest& r) {
    FakeReply reply = FakeReply::json(302, "");
    if (r.path == "/away") reply.headers.emplace_back("Location", elsewhere.url("/take").toEncoded());
    // A relative Location, which has to be resolved against the URL that gave it.
    if (r.path == "/here") reply.headers.emplace_back("Location", "/away");
    if (r.path == "/plain") reply.headers.emplace_back("Location", "http://models.example/take");
    if (r.path == "/loop") reply.headers.emplace_back("Location", "/loop");
    return reply;
  });
  auto download = [&](const char* path) {
    UrlRequest request;
    request.url = server.url(path);
    // Without this flag the 302 itself would be the answer, as in the test before.
    request.followSecureRedirects = true;
    request.setHeader("Authorization", "Bearer T");
    return platform::testing::awaitTask(session.bytes(request));
  };
  auto followed = download("/here");
  ASSERT_TRUE(followed) << followed.error().description;
  EXPECT_EQ(followed->response().status, 200);
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  // nullopt means that the header was not sent at all, rather than sent empty. The check on
  // "/away" below shows that the token was kept up to the last hop on its own origin.
  EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);
  ASSERT_EQ(server.requestsTo("/away").size(), 1u);
  EXPECT_EQ(server.requestsTo("/away")[0].header("Authorization"), QByteArray("Bearer T"));

  auto plain = download("/plain");
  ASSERT_FALSE(plain);
  // The error has to name the refused target, which tells this refusal from a failed attempt to
  // reach the host.
  EXPECT_NE(plain.error().description.find("http://models.example/take"), std::string::npos);
  auto loop = download("/loop");
  ASSERT_FALSE(loop);
  // The first request and as many hops as are followed.
  EXPECT_EQ(server.requestsTo("/loop").size(), std::size_t(UrlSession::kMaximumRedirects) + 1);
}

// What a hub sends into a partial file: a 206 continues it, a 200 starts it over, an error
// answer leaves it, and a body longer than the maximum is cut one byte past it.
TEST_F(UrlSessionTest, ADownloadIntoAFileResumesItsRangeAndStopsPastItsMaximum) {
  platform::testing::TemporaryDirectory dir;
  const QByteArray whole(64 * 1024, 'w');
  struct Case {
    const char* name;
    std::string partial;
    FakeReply reply;
    std::int64_t maximum;
    std::string file;
    bool overran;
  };
  // In the first case 4 bytes are on disk and the 206 brings bytes 4 to 9, so 4 + 6 = 10. The
  // second starts from "xxxx", as any x left over would show that the 200 was appended instead of
  // starting the file again. In the last, 65536 bytes are served against a maximum of 4096, so
  // 4097 stay: the one extra byte is what tells too long from exactly full.
  const std::vector<Case> cases = {
      {"a resumed range", "wwww", {206, {{"Content-Range", "bytes 4-9/10"}}, "wwwwww", {}}, 10, "wwwwwwwwww", false},
      {"a server that ignores the range", "xxxx", {200, {}, "wwwwwwwwww", {}}, 10, "wwwwwwwwww", false},
      {"a refusal", "wwww", {403, {}, "forbidden", {}}, 10, "wwww", false},
      {"a file served past its size", "", {200, {}, whole, {}}, 4096, std::string(4097, 'w'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path() / "file.partial";
    // The cases share one path, so what the last one wrote must not pass for this one's partial
    // file.
    std::filesystem::remove(file);
    // With an empty `partial` no file is made at all, which is the fresh download that must send
    // no Range.
    if (!c.partial.empty()) std::ofstream(file, std::ios::binary) << c.partial;
    server.clearRequests();
    server.setHandler([&](const RecordedRequest&) { return c.reply; });
    UrlRequest request;
    request.url = server.url("/file");
    std::int64_t heard = 0;
    auto done = platform::testing::awaitTask(
        session.downloadInto(request, file, c.maximum, [&](std::int64_t bytes) { heard = bytes; }));
    ASSERT_TRUE(done) << done.error().description;
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), c.file);
    EXPECT_EQ(done->overran, c.overran);
    // Progress counts the whole file and not just this answer's bytes: the resumed case ends at
    // 10, not 6. A refusal adds nothing to the file, so its progress is left unchecked.
    if (c.reply.status != 403) {
      EXPECT_EQ(heard, std::int64_t(c.file.size()));
    }
    ASSERT_EQ(server.requests().size(), 1u);
    // The range starts at the size of the partial file, with an open end: 4 bytes on disk give
    // "bytes=4-".
    EXPECT_EQ(server.requests()[0].header("Range"),
              c.partial.empty() ? std::nullopt : std::optional<QByteArray>("bytes=" + QByteArray::number(qsizetype(c.partial.size())) + "-"));
  }
}

// A link put in the partial file's place leads nowhere: what it names is neither continued nor
// written, and the download fails.
TEST_F(UrlSessionTest, ADownloadIntoALinkWritesNothingThroughIt) {
  platform::testing::TemporaryDirectory dir;
  const std::filesystem::path outside = dir.path() / "outside";
  std::ofstream(outside, std::ios::binary) << "kept";
  const std::filesystem::path file = dir.path() / "file.partial";
  // The link's target exists and has 4 bytes, so a size taken through the link would ask for
  // "bytes=4-", and a write through it would change "kept".
  std::filesystem::create_symlink(outside, file);
  server.setHandler([](const RecordedRequest&) { return FakeReply{200, {}, "written", {}}; });
  UrlRequest request;
  request.url = server.url("/file");
  auto done = platform::testing::awaitTask(session.downloadInto(request, file, 100, [](std::int64_t) {}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, UrlErrorCode::cannotWriteToFile);
  std::ifstream in(outside, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "kept");
  // The request does go out, once and for the whole file; it is the writing that fails.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), std::nullopt);
}

// A stalled hub is one that sends nothing for the idle time, however long the whole takes; what
// arrived stays in the file.
TEST_F(UrlSessionTest, ADownloadThatStallsTimesOutAndKeepsWhatArrived) {
  platform::testing::TemporaryDirectory dir;
  server.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.chunks = {"abc", "def"};
    // The closing chunk is never sent, so after 6 bytes the client cannot tell a finished body
    // from a stalled one.
    reply.keepOpen = true;
    return reply;
  });
  UrlRequest request;
  request.url = server.url("/file");
  // The request's own limit takes the place of the default: still waiting at 9.9 s, timed out at
  // 10.1 s.
  request.timeout = seconds(10);
  const std::filesystem::path file = dir.path() / "file.partial";
  std::int64_t heard = 0;
  auto task = session.downloadInto(request, file, 100, [&](std::int64_t bytes) { heard = bytes; });
  // Both chunks have to be in before the clock moves, because the idle time is counted from the
  // last bytes received.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return heard == 6; }));
  clock.advanceSeconds(9.9);
  platform::testing::runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_FALSE(task.isReady());
  clock.advanceSeconds(0.2);
  auto result = platform::testing::awaitTask(std::move(task));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, UrlErrorCode::timedOut);
  // Unlike `downloadToFile`, which leaves no file after a failure, a partial file is kept so that
  // a later download can resume it.
  EXPECT_EQ(std::filesystem::file_size(file), 6u);
}

TEST_F(UrlSessionTest, DownloadsWriteTheBodyToAFileAndFailuresLeaveNone) {
  platform::testing::TemporaryDirectory dir;
  QByteArray payload(300000, 'x');
  server.setHandler([&](const RecordedRequest& r) {
    if (r.path == "/reset") {
      FakeReply reply;
      reply.reset = true;
      return reply;
    }
    FakeReply reply;
    reply.body = payload;
    return reply;
  });
  UrlRequest request;
  request.url = server.url("/file");
  // The caller gives only the folder; the file's path comes back in `location`.
  auto file = platform::testing::awaitTask(session.downloadToFile(request, dir.path()));
  ASSERT_TRUE(file) << file.error().description;
  EXPECT_EQ(file->response.status, 200);
  std::ifstream in(file->location, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), payload.toStdString());
  // The folder has to be empty again, or the last check could not tell this file from one left by
  // the failed download.
  std::filesystem::remove(file->location);

  request.url = server.url("/reset");
  auto failed = platform::testing::awaitTask(session.downloadToFile(request, dir.path()));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace platform::web

namespace platform::web {
namespace {
// One session serves all six requests, so anything an error answer left behind in it or in a
// reused connection would spoil the body of the next answer.
TEST_F(UrlSessionTest, AnAnswerAfterAnErrorAnswerKeepsItsBody) {
  int n = 0;
  server.setHandler([&](const RecordedRequest&) {
    ++n;
    // `n` is raised first, so i = 0 meets n = 1 and gets the 503, while i = 1 meets n = 2 and gets
    // the 200. This also needs exactly one request for each fetch: a silent retry would shift the
    // pattern.
    return n % 2 ? FakeReply::json(503, "{}") : FakeReply::json(200, "{\"ok\":1}");
  });
  for (int i = 0; i < 6; ++i) {
    UrlRequest request;
    request.url = server.url("/p");
    auto result = fetch(request);
    ASSERT_TRUE(result);
    if (i % 2) {
      EXPECT_EQ(result->body, "{\"ok\":1}") << i;
    }
    else EXPECT_EQ(result->status, 503);
  }
}
}  // namespace
}  // namespace platform::web
