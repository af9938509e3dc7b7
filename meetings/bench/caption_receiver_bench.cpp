/*
 * Measures a CaptionReceiver under a steady load of HTTP posts sent from 16 threads, while the
 * main thread keeps turning the Qt event loop. A prober thread posts time-stamped jobs to that
 * loop to see how late they run. The threads write into vectors and atomics local to the
 * iteration, so they are joined and the loop is drained before the counters are computed and those
 * locals go away.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "library/model/storage_locations.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/tests/fake_meeting_recorder.h"
#include "meetings/tests/loopback_client.h"
#include "platform/clock/system_clock.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/main_executor.h"

namespace {

using Clock = std::chrono::steady_clock;

// QCoreApplication keeps references to argc and argv, so these are static like the application
// itself. The first call builds it and later calls return the same one.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "caption_receiver_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Takes a copy because it sorts. The index is p times the count, capped at the last value: with
// 10000 values, 0.99 picks index 9900, and 1.0 would pick 10000 but is held to 9999, the maximum.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Caption posts at a fixed rate over loopback while a recording runs: each answer's latency
// from connect to close, and how late the main loop ran small jobs posted every millisecond.
void BM_CaptionPostsAtFixedRate(benchmark::State& state) {
  application();
  setenv("XCTestConfigurationFilePath", "", 0);
  ostrel::configureTestBaseDirectoryIfNeeded();
  const int rate = int(state.range(0));
  const double seconds = double(state.range(1));

  ostrel::testing::FakeMeetingRecorder recorder;
  recorder.startRecording("rec-1", "abc-defg-hij");
  platform::notify::FakeNotificationCenter notifications;
  const std::string extension = "abcdefghijklmnopabcdefghijklmnop";
  ostrel::CaptionReceiver receiver(recorder, notifications, platform::SystemClock::shared(),
                                   ostrel::CaptionReceiver::Options{.port = 0, .extensionID = extension});
  receiver.start();
  while (!receiver.isListening()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Port 0 lets the system choose, so the real port is known only once the receiver listens. The
  // request is built after that, since its Host header must name this port.
  const std::uint16_t port = receiver.boundPort();
  const std::string request = ostrel::testing::httpRequest(
      "POST", "/v1/meet-captions",
      R"({"meetingCode":"abc-defg-hij","speaker":"田中","startMs":1000,"endMs":2000,"text":"今日の議題は三つあります"})",
      {"Host: 127.0.0.1:" + std::to_string(port), "Origin: chrome-extension://" + extension});

  for (auto _ : state) {
    const int total = int(rate * seconds);
    constexpr int kSenders = 16;
    std::vector<std::vector<double>> latencies(kSenders);
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::atomic<long long> worstStallNs{0};

    std::thread prober([&] {
      while (!done.load()) {
        const auto posted = Clock::now();
        platform::MainExecutor::post([posted, &worstStallNs] {
          const long long late = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count();
          long long seen = worstStallNs.load();
          // A failed exchange reloads seen, so the loop ends once late is stored or a value at
          // least as large is found there.
          while (late > seen && !worstStallNs.compare_exchange_weak(seen, late)) {}
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // The 50 ms lead lets the sender threads come up before the first post is due.
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        // Senders take turns: sender 3 posts numbers 3, 19, 35 and so on. At 1000 posts a second,
        // post 19 is due 19 ms after start, whichever thread sends it.
        for (int i = s; i < total; i += kSenders) {
          std::this_thread::sleep_until(start + std::chrono::microseconds(std::int64_t(1e6 * i / rate)));
          const auto sent = Clock::now();
          const std::string answer = ostrel::testing::exchange(port, request, 2000);
          // Each sender appends to its own vector, so no lock is needed. Exchanges that did not
          // get a 204 are timed too and missing only from the answered count.
          latencies[std::size_t(s)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          if (answer.rfind("HTTP/1.1 204", 0) == 0) answered.fetch_add(1);
        }
      });
    }
    std::atomic<int> finished{0};
    // Joins on a thread of its own, because a join on the main thread would stop the event loop
    // while the senders still wait for answers.
    std::thread joiner([&] {
      for (auto& sender : senders) sender.join();
      finished.store(1);
    });
    while (finished.load() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    joiner.join();
    done.store(true);
    prober.join();
    // Runs jobs the prober left in the queue while worstStallNs, which they refer to, still
    // exists.
    QCoreApplication::processEvents();

    std::vector<double> all;
    for (const auto& part : latencies) all.insert(all.end(), part.begin(), part.end());
    state.counters["posts"] = double(total);
    state.counters["answered"] = double(answered.load());
    state.counters["p50_ms"] = percentile(all, 0.50);
    state.counters["p99_ms"] = percentile(all, 0.99);
    state.counters["max_ms"] = percentile(all, 1.0);
    state.counters["main_stall_max_ms"] = double(worstStallNs.load()) / 1e6;
  }
}
// 1000 posts a second for 10 seconds make 10000 posts, so one iteration is enough. Real time is
// used because the main thread's processor time would leave out its waiting.
BENCHMARK(BM_CaptionPostsAtFixedRate)->Args({1000, 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
