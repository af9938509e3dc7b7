/*
 * Drives a CaptionReceiver over loopback sockets and checks both the bytes it answers and what it
 * does around itself: the caption spool on disk, a fake recorder, a fake notification center and
 * the leave and join handlers. The fixture starts the receiver on a free port; its helpers run
 * blocking clients on another thread while the main loop turns, then drain that loop, so that
 * effects have settled before the assertions read them. Time-outs and report ages follow a manual
 * clock, so a test moves them by advancing it instead of waiting. The port test at the end builds
 * its own receiver, because it needs a port that is already taken.
 */
#include "meetings/controllers/caption_receiver.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/telemetry_upload.h"
#include "library/model/storage_locations.h"
#include "meetings/tests/fake_meeting_recorder.h"
#include "meetings/tests/loopback_client.h"
#include "platform/clock/manual_clock.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/main_executor.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using testing::FakeMeetingRecorder;
using testing::httpRequest;
using testing::LoopbackClient;

const std::string kExtension = "abcdefghijklmnopabcdefghijklmnop";
// Built from kExtension at start-up, so it has to stay below it: globals of one source file are
// initialized in the order they are written.
const std::string kOrigin = "Origin: chrome-extension://" + kExtension;
const std::string kCodeA = "abc-defg-hij";
const std::string kCodeB = "kkk-mmmm-nnn";

// These are whole answers, compared byte for byte. A change in header order, spacing or the final
// blank line therefore fails the tests, even where an HTTP client would not notice it.
const std::string k204 = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k400 = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k403 = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k405 = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k413 = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k500 = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The default speaker gives a caption the receiver accepts. Code and speaker are pasted in without
// JSON escaping, so a quote or backslash in either would break the body.
std::string caption(const std::string& code, const std::string& speaker = "田中") {
  return R"({"meetingCode":")" + code + R"(","speaker":")" + speaker + R"(","startMs":1000,"endMs":2000,"text":"こんにちは"})";
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts newlines, so a last line cut off before its newline is not counted. A missing file reads
// as empty text and gives 0.
int lineCount(const std::filesystem::path& path) {
  const std::string text = readFile(path);
  return int(std::count(text.begin(), text.end(), '\n'));
}

// The test clock, whose next cancel made off the main thread can hold that thread a moment:
// the end of a connection, which cancels its time-out, is then under way on the server's
// thread while the test does something else.
class HoldingClock : public platform::ManualClock {
 public:
  // Arms one hold only: the first cancel off the main thread uses it up, and later ones pass
  // straight through until it is armed again.
  void holdNextCancel() { hold_ = true; }
  bool held() const { return held_; }
  void cancel(platform::TimerId id) override {
    // The thread check comes first so that a cancel on the main thread does not use up the hold;
    // exchange then lets a single caller take it even if two cancels race.
    if (!platform::MainExecutor::isMainThread() && hold_.exchange(false)) {
      // Raised before the sleep, so a test that sees held() still has most of the 200 ms in which
      // the other thread is inside cancel and the timer is not yet cancelled.
      held_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ManualClock::cancel(id);
  }

 private:
  // Both flags cross threads: the test arms and reads them on the main thread, while cancel runs
  // on another.
  std::atomic<bool> hold_{false};
  std::atomic<bool> held_{false};
};

class CaptionReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The spool is on disk and outlives a test. Without this, exact line counts and the checks
    // that no file exists would depend on what ran before.
    std::filesystem::remove_all(meetCaptionsDirectory());
    // Port 0 lets the system pick a free port, so a fixed one that happens to be in use cannot
    // fail the tests. The real number is known only after listening has begun.
    receiver = std::make_unique<CaptionReceiver>(recorder, notifications, clock,
                                                 CaptionReceiver::Options{.port = 0, .extensionID = kExtension});
    receiver->meetLeave.handleLeave = [this](const std::string& code, MeetLeaveSource source) {
      leaves.emplace_back(code, source);
    };
    receiver->meetLeave.handleJoin = [this](const std::string& code) { joins.push_back(code); };
    receiver->start();
    // The bound port is read only once listening is confirmed. If that never happens, the fatal
    // assertion in SetUp keeps the test body from running with port 0.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return receiver->isListening(); }));
    port = receiver->boundPort();
    host = "Host: 127.0.0.1:" + std::to_string(port);
  }

  // Runs the blocking client off the main thread while the main loop serves the receiver.
  template <typename Fn>
  auto offMain(Fn fn) {
    auto running = std::async(std::launch::async, std::move(fn));
    // Polls with a zero wait, so the main loop keeps turning between looks. After 20 seconds the
    // wait gives up, and get() then blocks until the client returns, with the main loop standing
    // still.
    platform::testing::waitUntil([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                 std::chrono::seconds(20));
    auto result = running.get();
    // The client may have its answer while work queued on the main loop is still waiting. Draining
    // it here lets tests check the handlers, the recorder and the notices right after a post.
    platform::testing::runUntilIdle();
    return result;
  }
  std::string send(const std::string& bytes) {
    return offMain([port = port, bytes] { return testing::exchange(port, bytes); });
  }
  std::string post(const std::string& path, const std::string& body) {
    return send(httpRequest("POST", path, body, {host, kOrigin, "Content-Type: application/json"}));
  }
  std::filesystem::path spool(const std::string& code) { return meetCaptionsDirectory() / (code + ".jsonl"); }
  // Gives the number of requests rather than whether one exists, so a notice added twice under the
  // same identifier shows up as 2.
  int noticesFor(const std::string& identifier) {
    return int(std::count_if(notifications.added().begin(), notifications.added().end(),
                             [&](const auto& request) { return request.identifier == identifier; }));
  }

  // The clock, recorder and notification center are handed to the receiver, so they are declared
  // before it: members are destroyed in reverse order, and the receiver goes first.
  HoldingClock clock;
  FakeMeetingRecorder recorder;
  platform::notify::FakeNotificationCenter notifications;
  std::unique_ptr<CaptionReceiver> receiver;
  std::uint16_t port = 0;
  std::string host;
  std::vector<std::pair<std::string, MeetLeaveSource>> leaves;
  std::vector<std::string> joins;
};

TEST_F(CaptionReceiverTest, AnswersTheProtocolTablesOverLoopbackWithExactBytes) {
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
  };
  const std::string join = R"({"meetingCode":")" + kCodeA + R"("})";
  const std::string head = "POST /v1/meet-join HTTP/1.1\r\n" + host + "\r\n" + kOrigin + "\r\n";
  // The malformed lengths cover what a lenient number parser might let through: a sign, a
  // fraction, trailing letters, nothing at all. The 65,537 case sends no body, so its 413 has to
  // come from the header alone. The health body {"recording":false} is 19 bytes, which is the
  // length its answer states.
  const std::vector<Case> cases = {
      {"health", httpRequest("GET", "/v1/health", "", {host}),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
       "{\"recording\":false}"},
      {"health through localhost", httpRequest("GET", "/v1/health", "", {"Host: localhost:" + std::to_string(port)}),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
       "{\"recording\":false}"},
      {"unknown path", httpRequest("GET", "/v1/nowhere", "", {host}), k404},
      {"health by POST", httpRequest("POST", "/v1/health", "", {host, kOrigin}), k405},
      {"join by GET", httpRequest("GET", "/v1/meet-join", "", {host, kOrigin}), k405},
      {"join without a code", httpRequest("POST", "/v1/meet-join", "{}", {host, kOrigin}), k400},
      {"length +12", head + "Content-Length: +12\r\n\r\n" + join, k400},
      {"length -1", head + "Content-Length: -1\r\n\r\n", k400},
      {"length 1.5", head + "Content-Length: 1.5\r\n\r\n", k400},
      {"length 12a", head + "Content-Length: 12a\r\n\r\n", k400},
      {"length empty", head + "Content-Length: \r\n\r\n", k400},
      {"length 0", head + "Content-Length: 0\r\n\r\n", k400},
      {"no length on a POST", head + "\r\n" + join, k400},
      {"length 65,537", head + "Content-Length: 65537\r\n\r\n", k413},
      {"request line of two parts", "GET /v1/health\r\n" + host + "\r\n\r\n", k400},
      {"request line without HTTP", "GET /v1/health FTP/1.0\r\n" + host + "\r\n\r\n", k400},
      {"header over 65,536 without a blank line", "GET /v1/health HTTP/1.1\r\nX: " + std::string(65'600, 'a'), k400},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.request), c.answer) << c.name;

  // Content-Length 65,536 is within the limit: the body is awaited, then routed.
  const std::string padded = join + std::string(65'536 - join.size(), ' ');
  EXPECT_EQ(send(head + "Content-Length: 65536\r\n\r\n" + padded), k204);
  // A single entry also proves that none of the refused join requests above reached the handler.
  EXPECT_EQ(joins, std::vector<std::string>{kCodeA});
}

TEST_F(CaptionReceiverTest, ForeignOriginMissingOriginAndForeignHostAreRefusedAndChangeNothing) {
  // The starting state is chosen so that a request let through would show: with a recording
  // running a caption would be noted, and the held report says unmuted while the refused one says
  // muted.
  recorder.startRecording("rec-1", kCodeA);
  recorder.micReports[kCodeA] = MeetMicReport{false, 1, clock.date()};
  const std::string body = caption(kCodeA);
  const std::string leave = R"({"meetingCode":")" + kCodeA + R"(","source":"leave-click"})";
  const std::string mic = R"({"meetingCode":")" + kCodeA + R"(","muted":true,"atMs":5})";
  // The sets cover a web page's origin, another extension, no origin, a foreign host name, the
  // right address with another port, and no Host line at all. Six sets times four paths make 24
  // refused requests.
  const std::vector<std::vector<std::string>> headerSets = {
      {host, "Origin: http://127.0.0.1:8000"},
      {host, "Origin: chrome-extension://someoneelseabcdefghijklmnopqr"},
      {host},
      {"Host: evil.example:" + std::to_string(port), kOrigin},
      {"Host: 127.0.0.1:47616", kOrigin},
      {kOrigin},
  };
  for (const auto& headers : headerSets) {
    for (const auto& [path, payload] : std::vector<std::pair<std::string, std::string>>{
             {"/v1/meet-captions", body}, {"/v1/meet-leave", leave}, {"/v1/meet-mic-state", mic}, {"/v1/meet-join", leave}}) {
      EXPECT_EQ(send(httpRequest("POST", path, payload, headers)), k403) << path << " with " << headers.back();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(meetCaptionsDirectory()));
  EXPECT_TRUE(leaves.empty());
  EXPECT_TRUE(joins.empty());
  EXPECT_TRUE(recorder.syncs.empty());
  EXPECT_EQ(recorder.micReports.at(kCodeA).muted, false);
  EXPECT_TRUE(recorder.notedCaptionCodes.empty());
  EXPECT_TRUE(receiver->presenceLedger().left.empty());
  EXPECT_TRUE(receiver->rejectedCaptionCounts().empty());

  // The same leave body passes with the right headers, which shows that the refusals came from the
  // headers and not from the payload.
  EXPECT_EQ(post("/v1/meet-leave", leave), k204);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].second, MeetLeaveSource::leaveClick);
}

TEST_F(CaptionReceiverTest, ConcurrentCaptionsOfOneCodeAllLandAsWholeLines) {
  constexpr int kClients = 8;
  constexpr int kEach = 25;
  const std::string request = httpRequest("POST", "/v1/meet-captions", caption(kCodeA), {host, kOrigin});
  // The outer call waits for the eight clients away from the main thread; waiting for them on the
  // main thread would stop the loop that serves the receiver. The result should be 8 × 25 = 200
  // answers of 204.
  const int answered = offMain([&] {
    std::vector<std::future<int>> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.push_back(std::async(std::launch::async, [&] {
        int ok = 0;
        for (int i = 0; i < kEach; ++i) ok += testing::exchange(port, request) == k204;
        return ok;
      }));
    }
    int ok = 0;
    for (auto& client : clients) ok += client.get();
    return ok;
  });
  EXPECT_EQ(answered, kClients * kEach);
  const std::string expected = *encodeCaptionLine(CaptionLine{1, "田中", 1000, 2000, "こんにちは"});
  std::ifstream in(spool(kCodeA), std::ios::binary);
  int lines = 0;
  // getline drops the newline, so it is put back before the comparison. Two appends that ran into
  // each other would give a line that differs from the expected one, and a lost append would lower
  // the count.
  for (std::string line; std::getline(in, line); ++lines) EXPECT_EQ(line + "\n", expected);
  EXPECT_EQ(lines, kClients * kEach);
}

// A peer hanging up frees its place on the server's thread while the teardown already waits
// there: nothing of the receiver may run or stay scheduled once it is gone.
TEST_F(CaptionReceiverTest, APeerHangingUpAsTheReceiverGoesLeavesNothingToRunAfterIt) {
  auto peer = std::make_unique<LoopbackClient>(port);
  ASSERT_TRUE(peer->send(httpRequest("GET", "/v1/health", "", {host})));
  bool answered = false;
  ASSERT_FALSE(offMain([&] { return peer->readAll(5000, &answered); }).empty());
  ASSERT_TRUE(answered);
  // The answer has been read in full, yet the connection still counts as open because the peer
  // keeps its socket. That leaves a hang-up to be handled during the teardown.
  ASSERT_EQ(receiver->openConnectionCount(), 1);

  // The order matters: arm the hold, hang up, wait until the server's thread is inside cancel, and
  // only then destroy the receiver. Arming after the hang-up could miss the cancel, and destroying
  // without the wait might not overlap it.
  clock.holdNextCancel();
  peer.reset();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return clock.held(); }));
  receiver.reset();
  platform::testing::runUntilIdle();
  // The held cancel has to be finished by now; a timer still pending could fire into a receiver
  // that no longer exists.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(CaptionReceiverTest, PartialRequestsSlowSendersAndHalfClose) {
  const std::string request = httpRequest("POST", "/v1/meet-join", R"({"meetingCode":")" + kCodeA + R"("})", {host, kOrigin});
  // Sent a few bytes at a time, the request is still read whole and answered.
  EXPECT_EQ(offMain([&] {
              LoopbackClient client(port);
              // Steps of 7 bytes put the breaks inside the request line, the headers and the body.
              // substr shortens the last piece, so the length need not be a multiple of 7.
              for (std::size_t at = 0; at < request.size(); at += 7) {
                client.send(std::string_view(request).substr(at, 7));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              return client.readAll(5000);
            }),
            k204);
  // A whole request and then the end of the stream, as some tools send: still answered.
  bool answeredThenClosed = false;
  EXPECT_EQ(offMain([&] {
              LoopbackClient client(port);
              client.send(request);
              client.shutdownWrite();
              return client.readAll(5000, &answeredThenClosed);
            }),
            k204);
  EXPECT_TRUE(answeredThenClosed);
  // Part of a request and then the end of the stream: no answer, the connection closes.
  bool closed = false;
  EXPECT_EQ(offMain([&] {
              LoopbackClient client(port);
              client.send(request.substr(0, request.size() / 2));
              client.shutdownWrite();
              return client.readAll(5000, &closed);
            }),
            "");
  EXPECT_TRUE(closed);
  // Only the two whole requests joined; the half request left no trace.
  EXPECT_EQ(joins.size(), 2u);
  EXPECT_TRUE(platform::testing::waitUntil([&] { return receiver->openConnectionCount() == 0; }));
}

TEST_F(CaptionReceiverTest, AtTheCapTheLongestIdleConnectionMakesRoomAndTheStalledOnesStillTimeOut) {
  const std::string join = httpRequest("POST", "/v1/meet-join", R"({"meetingCode":")" + kCodeA + R"("})", {host, kOrigin});
  // Sixteen connections held open by another process, each stalled in its request.
  std::vector<std::unique_ptr<LoopbackClient>> held;
  for (int i = 0; i < CaptionReceiver::kMaxReadingConnections; ++i) {
    held.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(held.back()->send(join.substr(0, 10)));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return receiver->openConnectionCount() == i + 1; }));
    // Spacing the connections 0.1 s apart gives each a different last activity, so which one is
    // idlest is never a tie. The clock moves only 1.8 s in both loops together, well short of the
    // read time-out, so the closings seen there come from the cap.
    clock.advanceSeconds(0.1);
  }
  // The first one sends again: it is no longer the idlest.
  ASSERT_TRUE(held[0]->send(join.substr(10, 2)));
  platform::testing::runUntilIdle();

  // The extension is still answered, and each of its requests at the cap costs the idlest
  // stalled one, even after another stalled one took the room again.
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(send(join), k204);
    bool closed = false;
    EXPECT_EQ(held[std::size_t(n)]->readAll(5000, &closed), "");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return receiver->openConnectionCount() == CaptionReceiver::kMaxReadingConnections - 1; }));
    // Fills the place again so that the next round starts at the cap. This newcomer is the most
    // recent connection, so the next to go is held[2] and not this one.
    held.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(held.back()->send(join.substr(0, 10)));
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return receiver->openConnectionCount() == CaptionReceiver::kMaxReadingConnections; }));
    clock.advanceSeconds(0.1);
  }
  EXPECT_EQ(joins.size(), 2u);
  // The one that sent last is still open and is answered once its request is whole.
  EXPECT_EQ(offMain([&] {
              held[0]->send(join.substr(12));
              return held[0]->readAll(5000);
            }),
            k204);
  held[0].reset();
  // The read time-out still closes the stalled ones.
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return receiver->openConnectionCount() == CaptionReceiver::kMaxReadingConnections - 1; }));
  clock.advanceSeconds(11);
  EXPECT_TRUE(platform::testing::waitUntil([&] { return receiver->openConnectionCount() == 0; }));
  // Two joins came from the loop and one from held[0]; the stalled requests that were closed added
  // none.
  EXPECT_EQ(joins.size(), 3u);
}

// Two hundred clients at once, each with its whole request in its socket before it is read,
// behind connections that hold every place without progress (silent, stalled inside their
// request, or staying after their answer): every whole request is answered, the holders go,
// and the extension's request, sent last, is answered within a second.
TEST_F(CaptionReceiverTest, UnderAStormEveryWholeRequestIsAnsweredAndOnlyConnectionsWithoutProgressGo) {
  const std::string health = httpRequest("GET", "/v1/health", "", {host});
  const std::string join = httpRequest("POST", "/v1/meet-join", R"({"meetingCode":")" + kCodeA + R"("})", {host, kOrigin});
  const std::string healthAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
      "{\"recording\":false}";
  std::vector<std::unique_ptr<LoopbackClient>> holders;
  // Two limits are in play: one for connections still reading a request and a larger one for all
  // open connections. The difference is filled with clients that have their answer but stay, the
  // rest with unfinished requests.
  const int staying = CaptionReceiver::kMaxOpenConnections - CaptionReceiver::kMaxReadingConnections;
  for (int i = 0; i < staying; ++i) {
    holders.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(holders.back()->send(health));
    bool answered = false;
    ASSERT_EQ(offMain([&] { return holders.back()->readAll(5000, &answered); }), healthAnswer);
    ASSERT_TRUE(answered);
  }
  for (int i = 0; i < CaptionReceiver::kMaxReadingConnections; ++i) {
    holders.push_back(std::make_unique<LoopbackClient>(port));
    // Odd ones stall after 20 bytes and even ones send nothing, so both a started request and a
    // silent connection are among the holders.
    if (i % 2 == 1) {
      ASSERT_TRUE(holders.back()->send(join.substr(0, 20)));
    }
  }
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return receiver->openConnectionCount() == CaptionReceiver::kMaxOpenConnections; }));
  // Puts every holder a full second behind the newcomers in activity, so the choice of whom to
  // close does not rest on ties.
  clock.advanceSeconds(1);
  platform::testing::runUntilIdle();

  constexpr std::size_t kClients = 200;
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < kClients; ++i) requests.push_back(i % 2 == 0 ? health : join);
  requests.push_back(join);
  const auto answers = offMain([&] { return testing::storm(port, requests); });
  std::size_t answered = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Even places hold health requests and odd ones joins, except the extra request at index 200:
    // that index is even but holds a join, hence the test against kClients.
    answered += answers[i].answer == (i % 2 == 0 && i < kClients ? healthAnswer : k204);
  }
  EXPECT_EQ(answered, kClients + 1);
  EXPECT_EQ(answers.back().answer, k204);
  EXPECT_LT(answers.back().seconds, 1.0);
  // Of the 200 requests 100 are joins, and the extra one makes 101. A join dropped or handled
  // twice would change this number.
  EXPECT_EQ(joins.size(), kClients / 2 + 1);
  for (auto& holder : holders) {
    bool closed = false;
    // The answered holders have already read their answer and the others never earned one, so
    // nothing but the end of the stream is left for any of them.
    EXPECT_EQ(holder->readAll(5000, &closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(platform::testing::waitUntil([&] { return receiver->openConnectionCount() == 0; }));
}

TEST_F(CaptionReceiverTest, AStalledSenderIsClosedAtTheReadTimeout) {
  LoopbackClient stalled(port);
  ASSERT_TRUE(stalled.send("POST /v1/meet-join HTTP/1.1\r\n"));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return receiver->openConnectionCount() == 1; }));
  // The two steps stand on either side of the limit: still open at 9.9 s, closed by 10.1 s. Only
  // the manual clock counts, so a slow test machine does not shift the result.
  clock.advanceSeconds(9.9);
  platform::testing::runUntilIdle();
  EXPECT_EQ(receiver->openConnectionCount(), 1);
  clock.advanceSeconds(0.2);
  EXPECT_TRUE(platform::testing::waitUntil([&] { return receiver->openConnectionCount() == 0; }));
  bool closed = false;
  EXPECT_EQ(stalled.readAll(2000, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(CaptionReceiverTest, CaptionsWhileIdleAreSpooledAndAnnouncedOncePerCode) {
  EXPECT_EQ(post("/v1/meet-captions", caption(kCodeA)), k204);
  EXPECT_EQ(post("/v1/meet-captions", caption(kCodeA)), k204);
  // A recording in between does not make the code new again: the caption after stopRecording is
  // spooled, but adds no second notice.
  recorder.startRecording("rec-1", kCodeA);
  EXPECT_EQ(post("/v1/meet-captions", caption(kCodeA)), k204);
  recorder.stopRecording();
  EXPECT_EQ(post("/v1/meet-captions", caption(kCodeA)), k204);
  EXPECT_EQ(post("/v1/meet-captions", caption(kCodeB)), k204);
  platform::testing::runUntilIdle();

  EXPECT_EQ(lineCount(spool(kCodeA)), 4);
  EXPECT_EQ(lineCount(spool(kCodeB)), 1);
  EXPECT_EQ(noticesFor("ostrel.caption.notrecording." + kCodeA), 1);
  EXPECT_EQ(noticesFor("ostrel.caption.notrecording." + kCodeB), 1);
  const auto* notice = notifications.find("ostrel.caption.notrecording." + kCodeA);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->title, "録音していません");
  EXPECT_EQ(notice->body, "Meet 会議中ですが録音していません。");
  EXPECT_EQ(notice->categoryIdentifier, "OSTREL_CAPTION_NOTREC");
  // Five captions were posted, and only the one sent during the recording was noted to the
  // recorder; the spool took them all.
  EXPECT_EQ(recorder.notedCaptionCodes, std::vector<std::string>{kCodeA});
}

TEST_F(CaptionReceiverTest, RefusedNotificationPermissionStillCountsTheCodeAsAnnounced) {
  notifications.setStatus(platform::notify::AuthorizationStatus::denied);
  EXPECT_EQ(post("/v1/meet-captions", caption(kCodeA)), k204);
  notifications.setStatus(platform::notify::AuthorizationStatus::authorized);
  EXPECT_EQ(post("/v1/meet-captions", caption(kCodeA)), k204);
  platform::testing::runUntilIdle();
  // The second caption arrives with permission granted and still adds nothing, so the first one
  // used up this code's announcement although it could not be shown.
  EXPECT_TRUE(notifications.added().empty());
}

TEST_F(CaptionReceiverTest, TheFifthCaptionOfAnotherCodeSwitchesTheRecordingOnce) {
  recorder.startRecording("rec-1", kCodeA);
  for (int i = 0; i < 4; ++i) post("/v1/meet-captions", caption(kCodeB));
  EXPECT_TRUE(recorder.appliedLiveCodes.empty());
  post("/v1/meet-captions", caption(kCodeB));
  EXPECT_EQ(recorder.appliedLiveCodes, std::vector<std::string>{kCodeB});
  // The fake now reports kCodeB as its code, and kCodeA gets six captions, more than the five that
  // caused the first switch. It still does not switch back: one recording switches at most once.
  for (int i = 0; i < 6; ++i) {
    post("/v1/meet-captions", caption(kCodeA));
    post("/v1/meet-captions", caption(kCodeB));
  }
  EXPECT_EQ(recorder.appliedLiveCodes, std::vector<std::string>{kCodeB});
  // Notes are made for captions of either code: 4 + 1 + 12 = 17.
  EXPECT_EQ(recorder.notedCaptionCodes.size(), 17u);

  // A new recording without a code counts afresh and takes the captions' code.
  recorder.startRecording("rec-2");
  // kCodeA already had six captions in the earlier recording. Counts carried over would switch
  // before the fifth caption here.
  for (int i = 0; i < 4; ++i) post("/v1/meet-captions", caption(kCodeA));
  EXPECT_EQ(recorder.appliedLiveCodes.size(), 1u);
  post("/v1/meet-captions", caption(kCodeA));
  EXPECT_EQ(recorder.appliedLiveCodes, (std::vector<std::string>{kCodeB, kCodeA}));
  EXPECT_TRUE(notifications.added().empty());
}

TEST_F(CaptionReceiverTest, AFailedSpoolAppendAnswers500WithoutCountOrNotice) {
  receiver->appendSpool = [](const CaptionLine&, const std::string&) -> platform::Result<void, SpoolError> {
    return platform::fail(SpoolError{"disk full"});
  };
  EXPECT_EQ(post("/v1/meet-captions", caption(kCodeA)), k500);
  // Recording under another code makes five captions of kCodeA enough for a switch, so an empty
  // appliedLiveCodes shows that failed appends are not counted.
  recorder.startRecording("rec-1", kCodeB);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post("/v1/meet-captions", caption(kCodeA)), k500);
  platform::testing::runUntilIdle();
  EXPECT_TRUE(notifications.added().empty());
  EXPECT_TRUE(recorder.notedCaptionCodes.empty());
  EXPECT_TRUE(recorder.appliedLiveCodes.empty());
}

TEST_F(CaptionReceiverTest, RefusedCaptionsAreCountedUnderAReadableCode) {
  EXPECT_EQ(post("/v1/meet-captions", caption(kCodeA, std::string(65, 'x'))), k400);
  EXPECT_EQ(post("/v1/meet-captions", R"({"meetingCode":")" + kCodeA + R"(","speaker":"a","startMs":3,"endMs":2})"), k400);
  EXPECT_EQ(post("/v1/meet-captions", caption("ABC-defg-hij")), k400);
  EXPECT_EQ(post("/v1/meet-captions", "not json"), k400);
  // The first two bodies carry a well-formed code and are counted under it. The capital letters in
  // the third and the text that is not JSON give no usable code, so they are refused without an
  // entry.
  EXPECT_EQ(receiver->rejectedCaptionCounts(), (std::map<std::string, int>{{kCodeA, 2}}));
  EXPECT_FALSE(std::filesystem::exists(spool(kCodeA)));
}

TEST_F(CaptionReceiverTest, LeavesAndJoinsKeepThePresenceLedgerAndReachTheRecorder) {
  const auto leave = [&](const std::string& code) {
    return post("/v1/meet-leave", R"({"meetingCode":")" + code + R"(","source":"post-call-screen"})");
  };
  const auto join = [&](const std::string& code) { return post("/v1/meet-join", R"({"meetingCode":")" + code + R"("})"); };
  // Both meetings start with a report and a prompt, so the checks can tell clearing the left
  // meeting's state from clearing everything.
  recorder.micReports = {{kCodeA, {true, 1, clock.date()}}, {kCodeB, {true, 1, clock.date()}}};
  recorder.muteChoice = MeetMuteChoice{kCodeA, MeetMuteSyncPolicy::Choice::record};
  recorder.mutePromptedCodes = {kCodeA, kCodeB};

  EXPECT_EQ(leave(kCodeA), k204);
  EXPECT_EQ(receiver->presenceLedger().left.at(kCodeA), true);
  EXPECT_EQ(recorder.micReports.count(kCodeA), 0u);
  EXPECT_EQ(recorder.micReports.count(kCodeB), 1u);
  EXPECT_FALSE(recorder.muteChoice);
  EXPECT_EQ(recorder.mutePromptedCodes, std::set<std::string>{kCodeB});
  ASSERT_EQ(recorder.syncs.size(), 1u);
  // Only kCodeB's report is left, and it says muted, so the sync after the leave carries no unmute
  // time.
  EXPECT_FALSE(recorder.syncs[0].second);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0], std::make_pair(kCodeA, MeetLeaveSource::postCallScreen));

  // A leave of another code keeps a choice that belongs elsewhere.
  recorder.muteChoice = MeetMuteChoice{kCodeA, MeetMuteSyncPolicy::Choice::stop};
  EXPECT_EQ(leave(kCodeB), k204);
  EXPECT_TRUE(recorder.muteChoice);

  EXPECT_EQ(join(kCodeA), k204);
  EXPECT_EQ(join("ppp-qqqq-rrr"), k204);
  // The value is true for a meeting that was left and false for one that was joined. A join turns
  // an earlier true back to false, and also adds an entry for a code not seen before.
  EXPECT_EQ(receiver->presenceLedger().left,
            (std::map<std::string, bool>{{kCodeA, false}, {kCodeB, true}, {"ppp-qqqq-rrr", false}}));
  EXPECT_EQ(joins, (std::vector<std::string>{kCodeA, "ppp-qqqq-rrr"}));
  // There is neither a recording nor a continuation candidate here, so a join on its own counts as
  // no evidence.
  EXPECT_EQ(recorder.evidenceMarks, 0);
}

TEST_F(CaptionReceiverTest, AJoinOfTheCandidatesMeetingDuringTheRecordingIsEvidence) {
  recorder.startRecording("rec-2");
  recorder.candidate = ContinuationCandidate{"rec-1", "定例", clock.date(), kCodeA, true};
  recorder.leftBeforeStart = true;
  // A join of a meeting other than the candidate's must leave the flag alone, so this one runs
  // before the matching join that clears it.
  post("/v1/meet-join", R"({"meetingCode":")" + kCodeB + R"("})");
  EXPECT_TRUE(recorder.leftBeforeStart);
  post("/v1/meet-join", R"({"meetingCode":")" + kCodeA + R"("})");
  EXPECT_FALSE(recorder.leftBeforeStart);
  EXPECT_EQ(recorder.evidenceMarks, 1);
}

TEST_F(CaptionReceiverTest, MicStateReportsKeepTheNewestAndExpireAfterTenSeconds) {
  const auto mic = [&](bool muted, double atMs) {
    return post("/v1/meet-mic-state", R"({"meetingCode":")" + kCodeA + R"(","muted":)" + (muted ? "true" : "false") +
                                          R"(,"atMs":)" + std::to_string(atMs) + "}");
  };
  // Started without a code on purpose: the fake then works out the active meeting from the mic
  // reports instead of returning the recording's own code.
  recorder.startRecording("rec-1");
  EXPECT_EQ(mic(false, 2000), k204);
  ASSERT_EQ(recorder.syncs.size(), 1u);
  EXPECT_EQ(recorder.syncs.back().second, 2000.0);  // the only fresh code is the active one
  EXPECT_EQ(mic(true, 1000), k204);                  // older than the held report
  EXPECT_EQ(recorder.micReports.at(kCodeA).atMs, 2000);
  EXPECT_EQ(recorder.syncs.size(), 1u);

  // The held report was received 10 s ago, exactly at the limit, and already counts as expired.
  // That is why a report with atMs 500 can replace one with 2000, while 1000 was turned away a
  // moment earlier.
  clock.advanceSeconds(10);
  EXPECT_EQ(mic(true, 500), k204);  // the held one is 10 s old: replaced whatever its time
  EXPECT_EQ(recorder.micReports.at(kCodeA).atMs, 500);
  EXPECT_EQ(recorder.micReports.at(kCodeA).receivedAt, clock.date());
  EXPECT_FALSE(recorder.syncs.back().second);  // muted: no unmute time

  // Two fresh codes: none is active, so no unmute time is passed on.
  post("/v1/meet-mic-state", R"({"meetingCode":")" + kCodeB + R"(","muted":false,"atMs":9})");
  EXPECT_EQ(recorder.micReports.size(), 2u);
  EXPECT_FALSE(recorder.syncs.back().second);
}

class CountingTelemetryAPI : public TelemetryAPI {
 public:
  QCoro::Task<TelemetrySendResult> send(TelemetryUploadRequest request) override {
    // Adds up events rather than calls, so a batch of three sent at once counts as 3.
    sent += int(request.events.size());
    co_return TelemetrySendResult{};
  }
  int sent = 0;
};

TEST_F(CaptionReceiverTest, TelemetryIsSpooledAndUploadedOrAnswered500) {
  const std::filesystem::path root = appBaseDirectory() / "telemetry-test";
  // Events left by an earlier run would be uploaded too and push the count past the single event
  // expected below.
  std::filesystem::remove_all(root);
  TelemetrySpoolStore spool(root);
  CountingTelemetryAPI api;
  UploadGate gate;
  TelemetryController controller(TelemetryUploader(api, spool, gate), clock);
  receiver->uploadTelemetrySoon = [&] { controller.uploadSoon(); };
  bool failAppend = true;
  receiver->appendTelemetrySpool = [&](TelemetryEvent event) -> QCoro::Task<platform::Result<void, std::string>> {
    if (failAppend) co_return platform::fail(std::string("read-only"));
    auto appended = spool.append(event, clock.date());
    if (!appended) co_return platform::fail(appended.error().description());
    co_return platform::Result<void, std::string>{};
  };
  const std::string event =
      R"({"v":1,"type":"meet-session-summary","meetingCode":")" + kCodeA + R"(","at":1765789200000,"payload":{"n":1}})";
  // The failed append is answered with 500 and brings on no upload. The same event is then posted
  // with appends working, so the final count of 1 belongs to the second post alone.
  EXPECT_EQ(post("/v1/telemetry", event), k500);
  platform::testing::runUntilIdle();
  EXPECT_EQ(api.sent, 0);
  failAppend = false;
  EXPECT_EQ(post("/v1/telemetry", event), k204);
  EXPECT_TRUE(platform::testing::waitUntil([&] { return api.sent == 1; }));
}

// Does not use the fixture, whose SetUp insists on a receiver that is listening. The holder takes
// a free port first and keeps it for the whole test, so the bind has to fail.
TEST(CaptionReceiverPortTest, APortTakenIsReportedOnceAndTheReceiverStaysClosed) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  platform::ManualClock clock;
  FakeMeetingRecorder recorder;
  platform::notify::FakeNotificationCenter notifications;
  CaptionReceiver receiver(recorder, notifications, clock, CaptionReceiver::Options{.port = holder.serverPort()});
  receiver.start();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return receiver.lastError().has_value(); }));
  platform::testing::runUntilIdle();
  EXPECT_FALSE(receiver.isListening());
  const std::string port = std::to_string(holder.serverPort());
  // rfind with position 0 only tests whether the text begins this way. What follows the colon is
  // left open.
  EXPECT_EQ(receiver.lastError()->rfind("listen 失敗（ポート " + port + " 使用中など）: ", 0), 0u) << *receiver.lastError();
  ASSERT_EQ(notifications.added().size(), 1u);
  const auto& notice = notifications.added()[0];
  EXPECT_EQ(notice.identifier, "ostrel.caption.bindfailure");
  EXPECT_EQ(notice.title, "字幕受け口を開始できませんでした");
  EXPECT_EQ(notice.body, "ポート " + port + " が使用中の可能性があります。録音は続けられますが、Meet の話者ラベルは付きません。");
  EXPECT_EQ(notice.categoryIdentifier, "");

  // A second start meets the same taken port. It must neither open the receiver nor repeat the
  // notice, so the count stays at 1.
  receiver.start();
  platform::testing::runUntilIdle();
  EXPECT_FALSE(receiver.isListening());
  EXPECT_EQ(notifications.added().size(), 1u);
}

}  // namespace
}  // namespace ostrel
