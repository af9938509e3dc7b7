/*
 * Checks how queued events leave the spool: how a batch is cut, which answers let it be removed,
 * and when an upload starts or is dropped. The fixture joins a fake backend, a manual clock, a
 * real spool in a temporary folder and the client, gate and controller under test. A test seeds
 * the spool, triggers an upload and then compares the requests the backend recorded with the lines
 * still queued. Later tests hold an answer back or destroy an object halfway, to check what a
 * running upload does then.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/tests/fake_backend.h"
#include "diagnostics/telemetry_upload.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

// The number goes into both the time and the payload, so the events differ from each other and a
// test can tell which were sent. The note is filler for reaching a wanted size.
TelemetryEvent eventNumber(int n, std::size_t noteBytes = 1) {
  TelemetryEvent event;
  event.source = "app";
  event.type = "record-suggestion";
  event.at = 1765789200000.0 + n;
  event.payload = {{"n", JSONValue(static_cast<double>(n))}, {"note", JSONValue(std::string(noteBytes, 'x'))}};
  return event;
}

std::string lineOfTelemetryUpload(const TelemetryEvent& event) { return encodeTelemetryEvent(event).value(); }

std::vector<std::string> linesOf(int count, int first = 0) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) lines.push_back(lineOfTelemetryUpload(eventNumber(i)));
  return lines;
}

// Measures the real request body, so the wrapper around the events and the commas between them
// count towards the limit.
std::size_t bodySize(const std::vector<TelemetryEvent>& events) {
  return TelemetryUploadRequest{events}.encoded().value().size();
}

TEST(TelemetryBatch, TakesTheHeadWithinTheCountAndTheBodySize) {
  // Count limit: the 51st line is not used, whatever it holds.
  std::vector<std::string> lines = linesOf(50);
  // An extra line that cannot be decoded shows that the limit counts lines: had the batch looked
  // for a 51st event, this line would have ended up among the used ones.
  lines.push_back("not an event");
  TelemetryBatch batch = makeTelemetryBatch(lines, 50, 204'800);
  EXPECT_EQ(batch.events.size(), 50u);
  EXPECT_EQ(batch.used, linesOf(50));

  // Undecodable lines are carried in `used` but send nothing.
  batch = makeTelemetryBatch({"garbage", lineOfTelemetryUpload(eventNumber(1)), "{}"}, 50, 204'800);
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(batch.events[0], eventNumber(1));
  // The used lines are an unbroken head of the spool, garbage included. The spool removes a head
  // only if it matches line by line, so a list without the garbage would remove nothing.
  EXPECT_EQ(batch.used, (std::vector<std::string>{"garbage", lineOfTelemetryUpload(eventNumber(1)), "{}"}));
  batch = makeTelemetryBatch({"garbage", "{}"}, 50, 204'800);
  EXPECT_TRUE(batch.events.empty());
  EXPECT_TRUE(makeTelemetryBatch({}, 50, 204'800).used.empty());

  // Size limit: two events whose body is one byte over the limit send only the first;
  // exactly at the limit both go.
  const std::vector<TelemetryEvent> pair{eventNumber(1, 1000), eventNumber(2, 2000)};
  const std::size_t both = bodySize(pair);
  const std::vector<std::string> pairLines{lineOfTelemetryUpload(pair[0]), lineOfTelemetryUpload(pair[1])};
  // The limit is taken from the measured size, one byte below it and then exactly on it, so the
  // test holds whatever the encoding costs.
  batch = makeTelemetryBatch(pairLines, 50, both - 1);
  EXPECT_EQ(batch.events, std::vector<TelemetryEvent>{pair[0]});
  EXPECT_EQ(batch.used, std::vector<std::string>{pairLines[0]});
  batch = makeTelemetryBatch(pairLines, 50, both);
  EXPECT_EQ(batch.events, pair);
  EXPECT_EQ(batch.used, pairLines);

  // An event larger than the limit on its own goes alone.
  const TelemetryEvent big = eventNumber(9, 250'000);
  // The note alone exceeds the limit of 204,800 bytes. If such an event were held back, it would
  // sit at the head and block all events behind it. The small event after it has to wait for the
  // next batch.
  batch = makeTelemetryBatch({lineOfTelemetryUpload(big), lineOfTelemetryUpload(eventNumber(10))}, 50, 204'800);
  EXPECT_EQ(batch.events, std::vector<TelemetryEvent>{big});
  EXPECT_EQ(batch.used, std::vector<std::string>{lineOfTelemetryUpload(big)});
}

TEST(TelemetryBatch, TheRequestIsOneEventsArrayInSpoolOrder) {
  TelemetryUploadRequest request{{eventNumber(1), eventNumber(2)}};
  // Each event appears in the body with the same bytes as its spool line, joined by commas without
  // spaces.
  EXPECT_EQ(request.encoded().value(),
            "{\"events\":[" + lineOfTelemetryUpload(eventNumber(1)) + "," + lineOfTelemetryUpload(eventNumber(2)) + "]}");
  EXPECT_EQ(TelemetryUploadRequest{}.encoded().value(), "{\"events\":[]}");
}

// A QCoro task starts running when it is called, so this begins the upload at once and sets the
// flag when it has ended. Both arguments are references and must outlive the task.
QCoro::Task<void> uploadAndFlag(TelemetryController& controller, bool& done) {
  auto uploading = controller.uploadNow();
  co_await uploading;
  done = true;
}

class TelemetryUploadTest : public ::testing::Test {
 protected:
  TelemetryUploadTest() {
    // Seeding rewrites the spool directly, without the append that would otherwise create the
    // folder.
    std::filesystem::create_directories(spool.root());
    // The status is read when a request arrives, so a test can change it between uploads without
    // setting a new handler.
    backend.setHandler([this](const RecordedRequest&) { return FakeReply::json(status, "{}"); });
  }

  // Replaces the whole spool, so a loop can seed again without clearing what the previous round
  // left.
  void seed(const std::vector<std::string>& lines) { ASSERT_TRUE(spool.rewrite(lines)); }
  void upload() { platform::testing::awaitTask(controller.uploadNow()); }
  // Returns the events of one recorded request, counted from 0, each as its own JSON text.
  std::vector<std::string> sentEvents(std::size_t request) const {
    auto body = platform::json::parseDocument(backend.requests().at(request).body.toStdString()).value();
    std::vector<std::string> events;
    for (const auto& e : body.at("events")) events.push_back(e.dump());
    return events;
  }

  // The order of these members matters: each is built from those above it, and destruction runs
  // the other way, so the controller goes before the client, spool, gate and clock it was given.
  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  platform::testing::TemporaryDirectory dir;
  TelemetrySpoolStore spool{dir.path() / "telemetry"};
  std::optional<std::string> token = "T";
  int unauthorizedCalls = 0;
  int status = 200;
  // The token is looked up through the fixture at the time of the call, so clearing it in a test
  // signs out a client that already exists.
  BackendTelemetryClient client{[this] { return token; }, [this] { ++unauthorizedCalls; }, urlSession};
  // One gate for all uploaders of a test, including those a test builds itself, so that they share
  // the state of being in flight.
  UploadGate gate;
  TelemetryController controller{TelemetryUploader(client, spool, gate), clock};
};

TEST_F(TelemetryUploadTest, TheAnswerDecidesWhetherTheBatchLeavesTheSpool) {
  // A batch leaves the spool on success and on 400, 404 and 413, answers that sending the same
  // body again would hardly change. It stays for a missing sign-in, a timeout, too many requests,
  // server errors and a redirect.
  struct Case {
    int status;
    bool removed;
  } cases[] = {{200, true},  {204, true},  {400, true},  {404, true},  {413, true},  {401, false},
               {408, false}, {429, false}, {500, false}, {503, false}, {302, false}};
  for (const Case& c : cases) {
    seed(linesOf(3));
    backend.clearRequests();
    status = c.status;
    upload();
    ASSERT_EQ(backend.requests().size(), 1u) << c.status;
    EXPECT_EQ(spool.readLines().size(), c.removed ? 0u : 3u) << c.status;
  }
  // Of the eleven answers just the 401 may report a lost sign-in.
  EXPECT_EQ(unauthorizedCalls, 1);

  // Each round sends the same three events, so the last request can stand for all of them.
  const RecordedRequest& sent = backend.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/x/api/telemetry");
  EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer T"));
  EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
  const TelemetryUploadRequest expected{{eventNumber(0), eventNumber(1), eventNumber(2)}};
  EXPECT_EQ(sent.body.toStdString(), expected.encoded().value());
}

TEST_F(TelemetryUploadTest, SignedOutResetsAndEmptySpoolsKeepEverything) {
  seed(linesOf(2));
  token.reset();
  // Without a token the upload ends before any request is made, and the queue waits for the next
  // sign-in.
  upload();
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(spool.readLines().size(), 2u);

  token = "T";
  backend.setHandler([](const RecordedRequest&) {
    FakeReply reply;
    reply.reset = true;
    return reply;
  });
  upload();
  EXPECT_FALSE(backend.requests().empty());  // the network layer may retry a reset once
  EXPECT_EQ(spool.readLines().size(), 2u);

  // Only undecodable lines: nothing is sent and they stay.
  seed({"garbage", "{\"v\":1}"});
  // A batch with used lines but no events must not become an empty request, and since nothing was
  // sent, nothing is removed either.
  backend.clearRequests();
  upload();
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(spool.readLines().size(), 2u);
}

TEST_F(TelemetryUploadTest, AnUploadDropsEventsOlderThanSevenDaysInsteadOfSendingThem) {
  TelemetryEvent stale = eventNumber(1);
  // One millisecond past the age limit, measured by the manual clock that the upload also goes by.
  stale.at = clock.date().unixSeconds() * 1000 - TelemetrySpoolStore::kMaxAgeMilliseconds - 1;
  seed({lineOfTelemetryUpload(stale), lineOfTelemetryUpload(eventNumber(2))});
  upload();
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests().back().body.toStdString(), TelemetryUploadRequest{{eventNumber(2)}}.encoded().value());
  // The spool is empty for two reasons: the stale event was pruned and the other one was sent.
  EXPECT_TRUE(spool.readLines().empty());
}

TEST_F(TelemetryUploadTest, ALongSpoolLeavesInBatchesOfFifty) {
  seed(linesOf(120));
  // One upload sends one batch, so 120 events need three calls: 0 to 49, 50 to 99 and 100 to 119.
  for (std::size_t expected : {50u, 50u, 20u}) {
    const std::size_t before = backend.requests().size();
    upload();
    ASSERT_EQ(backend.requests().size(), before + 1);
    EXPECT_EQ(sentEvents(before).size(), expected);
  }
  EXPECT_TRUE(spool.readLines().empty());
  // The second batch starts where the first ended.
  EXPECT_EQ(platform::json::parseDocument(sentEvents(1).front()).value().at("payload").at("n").get<int>(), 50);
}

TEST_F(TelemetryUploadTest, AnUploadRequestedWhileOneRunsIsDropped) {
  seed(linesOf(3));
  backend.setHandler([](const RecordedRequest&) {
    FakeReply reply = FakeReply::json(200, "{}");
    // The delay keeps the first upload in flight long enough for the requests below to meet a
    // closed gate.
    reply.delayMs = 200;
    return reply;
  });
  bool firstDone = false;
  QCoro::Task<void> first = uploadAndFlag(controller, firstDone);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.requests().size() == 1; }));
  EXPECT_TRUE(gate.inFlight());
  // An event appended meanwhile asks for an upload that finds the gate closed.
  spoolAndUpload(spool, controller, clock, eventNumber(7));
  // Returns while the first upload is still waiting for its answer: a refused upload ends at once
  // and is not queued for later.
  upload();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return firstDone; }));
  // Gives a wrongly started second upload time to reach the backend before the requests are
  // counted.
  platform::testing::runUntilIdle(std::chrono::milliseconds(200));
  EXPECT_EQ(backend.requests().size(), 1u);
  EXPECT_FALSE(gate.inFlight());
  // The appended event waits for the next trigger.
  EXPECT_EQ(spool.readLines(), std::vector<std::string>{lineOfTelemetryUpload(eventNumber(7))});
  upload();
  EXPECT_EQ(backend.requests().size(), 2u);
  EXPECT_TRUE(spool.readLines().empty());
}

TEST_F(TelemetryUploadTest, TheTimerUploadsEveryIntervalOnceStarted) {
  seed(linesOf(1));
  platform::testing::pumpPostedEvents(clock);
  // Twice the interval of 60 seconds, so a timer that ran without being started would have fired
  // by now.
  clock.advanceSeconds(120);
  platform::testing::runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_TRUE(backend.requests().empty());  // not started: no timer

  controller.start();
  // The second call must not add another timer; the request counts below would show it.
  controller.start();
  clock.advanceSeconds(59);
  platform::testing::runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_TRUE(backend.requests().empty());  // start itself uploads nothing
  // 59 + 1 seconds complete the first interval.
  clock.advanceSeconds(1);
  // Waits for the gate as well as the spool, because a tick that finds the gate closed is dropped
  // and the next part of the test would then hang.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return spool.readLines().empty() && !gate.inFlight(); }));
  EXPECT_EQ(backend.requests().size(), 1u);

  seed(linesOf(1, 5));
  clock.advanceSeconds(60);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return spool.readLines().empty(); }));
  EXPECT_EQ(backend.requests().size(), 2u);  // one timer, not two
}

TEST_F(TelemetryUploadTest, APassWhoseOwnerHasGoneStopsAtItsNextStep) {
  seed(linesOf(2));
  // Cancelled while the spool is being read, as when the controller that runs the pass goes.
  TelemetryUploader uploader(client, spool, gate);
  platform::CancellationSource owner;
  // The pass runs up to its first wait and then returns here. The event loop has not run in
  // between, so the cancellation surely comes before the pass goes on.
  QCoro::Task<void> pass = uploader.upload(clock.date(), owner.token());
  owner.cancel();
  // A cancelled pass still has to finish; one that stayed suspended would keep this from
  // returning.
  platform::testing::awaitTask(std::move(pass));
  platform::testing::runUntilIdle(std::chrono::milliseconds(100));
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(spool.readLines(), linesOf(2));

  // A controller's own pass ends the same way once the controller has gone.
  auto controller = std::make_unique<TelemetryController>(TelemetryUploader(client, spool, gate), clock);
  controller->uploadSoon();
  // The upload was started a line earlier and has had no chance to go on, so the controller
  // disappears in the middle of its own pass. The lines must stay queued for a later upload.
  controller.reset();
  platform::testing::runUntilIdle(std::chrono::milliseconds(300));
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(spool.readLines(), linesOf(2));
}

TEST_F(TelemetryUploadTest, AnAnswerThatArrivesAfterItsClientHasGoneDoesNotCallTheClientsHandler) {
  backend.setHandler([](const RecordedRequest&) {
    FakeReply reply = FakeReply::json(401, "{}");
    reply.delayMs = 200;
    return reply;
  });
  // A client of its own, which the test can destroy while its request is under way. The session
  // belongs to the fixture and lives on, so the answer still arrives.
  auto gone = std::make_unique<BackendTelemetryClient>([this] { return token; }, [this] { ++unauthorizedCalls; },
                                                       urlSession);
  QCoro::Task<TelemetrySendResult> sending = gone->send(TelemetryUploadRequest{{eventNumber(1)}});
  ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.requests().size() == 1; }));
  gone.reset();
  const TelemetrySendResult result = platform::testing::awaitTask(std::move(sending));
  ASSERT_FALSE(result);
  // The caller still learns that the answer was 401; only the handler, which belonged to the
  // destroyed client, is left alone.
  EXPECT_EQ(std::get<TelemetryUploadError>(result.error()), TelemetryUploadError::unauthorized());
  EXPECT_EQ(unauthorizedCalls, 0);
}

TEST_F(TelemetryUploadTest, SpoolAndUploadAppendsThenSends) {
  // One call does both steps. The body holding exactly this event shows that the append was
  // finished before the upload read the spool.
  spoolAndUpload(spool, controller, clock, eventNumber(3));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.requests().size() == 1; }));
  const TelemetryUploadRequest expected{{eventNumber(3)}};
  EXPECT_EQ(backend.requests()[0].body.toStdString(), expected.encoded().value());
}

}  // namespace
}  // namespace ostrel
