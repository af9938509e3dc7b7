/*
 * Sends ten thousand damaged requests over real loopback connections to a running CaptionReceiver
 * and checks that it survives them. Eight client threads take requests from seeds, damage them
 * with mutate or replace them with random bytes, and vary how they are sent. Some connections are
 * left open on purpose, and the manual clock is then moved forward to make the receiver drop them.
 * At the end the receiver must still answer a health request, and the data folder may hold no new
 * files except spool files with well-formed names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <random>

#include "library/model/storage_locations.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/tests/fake_meeting_recorder.h"
#include "meetings/tests/loopback_client.h"
#include "platform/clock/manual_clock.h"
#include "platform/notify/notification_center.h"
#include <regex>
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using testing::FakeMeetingRecorder;
using testing::LoopbackClient;

const std::string kCaptionReceiverFuzzExtension = "abcdefghijklmnopabcdefghijklmnop";

// Well-formed requests of every route, to be mutated.
std::vector<std::string> seeds(std::uint16_t port) {
  // Host and Origin are the ones the receiver expects, so a request whose headers escape mutation
  // can get past those checks and reach its route.
  const std::string head = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: chrome-extension://" + kCaptionReceiverFuzzExtension + "\r\n";
  auto post = [&](const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\n" + head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  return {
      "GET /v1/health HTTP/1.1\r\n" + head + "\r\n",
      post("/v1/meet-captions", R"({"meetingCode":"abc-defg-hij","speaker":"A","startMs":1,"endMs":2,"text":"t"})"),
      post("/v1/meet-captions", R"({"meetingCode":"../../../tmp/x","speaker":"A","startMs":1,"endMs":2})"),
      post("/v1/meet-leave", R"({"meetingCode":"abc-defg-hij","source":"leave-click"})"),
      post("/v1/meet-join", R"({"meetingCode":"abc-defg-hij"})"),
      post("/v1/meet-mic-state", R"({"meetingCode":"abc-defg-hij","muted":true,"atMs":5})"),
      post("/v1/telemetry", R"({"v":1,"type":"stale-dom-signature","meetingCode":"abc-defg-hij","at":5,"payload":{}})"),
  };
}

// Works on its own copy of the seed but advances the caller's generator, so one seed number
// reproduces a client's whole sequence of mutations.
std::string mutate(std::string data, std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 9);
  // Empty data needs its own answer, because size() - 1 would wrap around to a huge upper bound.
  // Zero is a valid position for insert and resize even then.
  auto at = [&] { return data.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, data.size() - 1)(random); };
  auto byte = [&] { return char(std::uniform_int_distribution<int>(0, 255)(random)); };
  // Up to four changes are stacked, and each sees the result of the one before. An earlier cut can
  // leave the data empty or without the text a later case looks for.
  const int rounds = std::uniform_int_distribution<int>(1, 4)(random);
  for (int r = 0; r < rounds; ++r) {
    switch (kind(random)) {
      case 0: if (!data.empty()) data[at()] = byte(); break;
      case 1: data.insert(at(), 1, byte()); break;
      // erase stops at the end of the string, so a count that runs past the end is harmless.
      case 2: if (!data.empty()) data.erase(at(), std::uniform_int_distribution<std::size_t>(1, 16)(random)); break;
      case 3: data.resize(at()); break;
      case 4: {
        const std::string length = std::to_string(std::uniform_int_distribution<long long>(-5, 200'000)(random));
        const auto found = data.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", so only the value is replaced. If an earlier cut
        // removed the line end, the count comes out huge and replace stops at the end of the data.
        // The new value may be negative or disagree with the body.
        if (found != std::string::npos) data.replace(found + 16, data.find("\r\n", found) - found - 16, length);
        break;
      }
      // Goes in right after the request line: in "GET /v1/health HTTP/1.1" the line end is at 23,
      // so the header is inserted at 25. The padding can make the headers as long as 70,000 bytes
      // and more.
      case 5: data.insert(data.find("\r\n") == std::string::npos ? 0 : data.find("\r\n") + 2,
                          "X-Pad: " + std::string(std::uniform_int_distribution<int>(1, 70'000)(random), 'p') + "\r\n");
        break;
      case 6: {
        std::string binary(std::uniform_int_distribution<int>(1, 4096)(random), '\0');
        for (char& c : binary) c = byte();
        data += binary;
        break;
      }
      // Swaps the method for PUT. Without a space, nothing is removed and PUT is simply put in
      // front.
      case 7: data.replace(0, data.find(' ') == std::string::npos ? 0 : data.find(' '), "PUT"); break;
      // The replacement has 9 characters for the code's 12, so a body changed this way is three
      // bytes shorter than its Content-Length announces.
      case 8: data.replace(data.find("abc-defg-hij") == std::string::npos ? 0 : data.find("abc-defg-hij"), 12, "../../etc"); break;
      // Doubles the data, so a second request follows the first on the same connection.
      default: data += data; break;
    }
  }
  return data;
}

// Every request goes the whole way: random and mutated bytes, sent whole, in pieces with
// pauses, or cut short with the sending side closed.
TEST(CaptionReceiverFuzzTest, TenThousandHostileRequestsLeaveNoConnectionAndWriteOnlyTheSpool) {
  const std::filesystem::path base = appBaseDirectory();
  std::filesystem::remove_all(base / "meet-captions");
  // Taken before the receiver starts, so that anything found later and not in this set was created
  // during the run.
  const auto before = [&] {
    std::set<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) entries.insert(entry.path());
    return entries;
  }();

  platform::ManualClock clock;
  FakeMeetingRecorder recorder;
  recorder.startRecording("rec-1", "xyz-wxyz-klm");
  platform::notify::FakeNotificationCenter notifications;
  CaptionReceiver receiver(recorder, notifications, clock, CaptionReceiver::Options{.port = 0, .extensionID = kCaptionReceiverFuzzExtension});
  int telemetryAppends = 0;
  // Telemetry events are only counted here, not stored, so accepted ones add no files to the
  // folder that is checked at the end.
  receiver.appendTelemetrySpool = [&](TelemetryEvent) -> QCoro::Task<platform::Result<void, std::string>> {
    ++telemetryAppends;
    co_return platform::Result<void, std::string>{};
  };
  receiver.start();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return receiver.isListening(); }));
  const std::uint16_t port = receiver.boundPort();

  constexpr int kRequests = 10'000;
  constexpr int kClients = 8;
  using Stalled = std::vector<std::unique_ptr<LoopbackClient>>;
  // Lives outside the client threads so that stalled connections stay open after those threads
  // end. It has its full size from the start and each thread uses only its own slot, so no lock is
  // needed.
  std::vector<Stalled> stalled(kClients);
  // The clients block on their sockets, so they and the thread collecting their results run apart
  // from this one, which waits in waitUntil.
  auto run = std::async(std::launch::async, [&] {
    int answered = 0;
    std::vector<std::future<int>> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.push_back(std::async(std::launch::async, [&, c] {
        // A fixed seed for each client keeps its random choices the same from run to run, while no
        // two clients share a sequence.
        std::mt19937 random(0x5eed + c);
        const auto pool = seeds(port);
        int got = 0;
        // Clients stride through the numbers: client 3 takes 3, 11, 19 and so on. Together they
        // cover each number once, 1250 apiece.
        for (int i = c; i < kRequests; i += kClients) {
          std::string data;
          if (i % 10 == 0) {
            data.resize(std::uniform_int_distribution<int>(0, 2048)(random));
            for (char& ch : data) ch = char(random());
          } else {
            data = mutate(pool[std::size_t(i) % pool.size()], random);
          }
          auto held = std::make_unique<LoopbackClient>(port);
          LoopbackClient& client = *held;
          if (!client.connected()) continue;
          const int style = i % 7;
          if (style == 0) {
            // Sends up to eight pieces of 50 bytes, then the rest at once. With 120 bytes the
            // pieces are 50, 50 and 20, and the final substr starts exactly at the end, which is
            // allowed and gives an empty view.
            for (std::size_t at = 0; at < data.size() && at < 400; at += 50) client.send(std::string_view(data).substr(at, 50));
            client.send(std::string_view(data).substr(std::min<std::size_t>(data.size(), 400)));
          } else {
            client.send(data);
          }
          // Closes only the sending side, so the receiver sees the end of the input but can still
          // answer.
          if (style == 1 || style == 2) client.shutdownWrite();
          // Some senders stall with the connection open; the read time-out must close them.
          // One a client, so that the stalled and the active stay within the open-connection cap.
          if (style == 3 && stalled[c].empty()) {
            stalled[c].push_back(std::move(held));
            continue;
          }
          bool closed = false;
          // Adds at most one per request: either some bytes came back or the receiver closed the
          // connection.
          got += !client.readAll(100, &closed).empty() || closed;
        }
        return got;
      }));
    }
    for (auto& client : clients) answered += client.get();
    return answered;
  });
  ASSERT_TRUE(platform::testing::waitUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                           std::chrono::minutes(8)));
  const int answered = run.get();
  EXPECT_GT(answered, kRequests / 2);
  // At least one stalled connection must still be open, or the time-out check below would pass
  // without testing anything.
  ASSERT_GT(receiver.openConnectionCount(), 0);

  // Whatever is still open is a sender that never finished: the read time-out closes it.
  platform::testing::runUntilIdle();
  // The receiver was given this manual clock, so the test moves its time by 22 seconds in two
  // steps without really waiting.
  clock.advanceSeconds(11);
  clock.advanceSeconds(11);
  EXPECT_TRUE(platform::testing::waitUntil([&] { return receiver.openConnectionCount() == 0; }))
      << receiver.openConnectionCount() << " connections left open";

  // Still serving.
  auto asking = std::async(std::launch::async, [port] {
    return testing::exchange(port, "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 5000);
  });
  platform::testing::waitUntil([&] { return asking.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const std::string health = asking.get();
  EXPECT_EQ(health.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << health;

  // Nothing was written but Meet-shaped spool files.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
    // Files that were there before the run are not judged.
    if (before.contains(entry.path())) continue;
    const auto relative = std::filesystem::relative(entry.path(), base).string();
    if (relative == "meet-captions") continue;
    // regex_match has to fit the whole relative path: "meet-captions/abc-defg-hij.jsonl" passes,
    // while a deeper folder or a further suffix fails.
    EXPECT_TRUE(std::regex_match(relative, std::regex("meet-captions/[a-z]{3}-[a-z]{4}-[a-z]{3}\\.jsonl"))) << relative;
  }
  (void)telemetryAppends;
  // The stalled clients are held until here, so the count reached zero because the receiver closed
  // its side, not because the clients went away.
  stalled.clear();
}

}  // namespace
}  // namespace ostrel
