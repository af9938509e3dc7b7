#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "meetings/controllers/meeting_detector.h"
#include "meetings/mic_usage_snapshot.h"
#include "meetings/next_event_selection.h"
#include "meetings/tests/fake_meeting_recorder.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "platform/system/running_apps.h"
#include "platform/system/testing/fake_running_apps.h"

namespace {

using ostrel::CalendarEvent;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "meetings_detection_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// One reading of the sound server's record streams, as every detector tick makes it (run
// under the test sound server; without one it measures the failed connection).
void BM_MicUsageSnapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::MicUsageSnapshot::currentInputBundleIDs());
}
BENCHMARK(BM_MicUsageSnapshot)->Unit(benchmark::kMicrosecond);

// The detector's own main-thread work per 5 s tick with a fake probe: Zoom takes the
// microphone and lets it go again, so ticks run proposals, withdrawals and the tracker.
void BM_DetectorTick(benchmark::State& state) {
  application();
  // The detector's work, not the terminal's: log records are dropped.
  struct Discard : platform::log::LogSink {
    void write(const platform::log::LogRecord&) override {}
  };
  const auto previous = platform::log::currentSink();
  platform::log::setSink(std::make_shared<Discard>());
  platform::ManualClock clock;
  clock.setPump([] { QCoreApplication::sendPostedEvents(); });
  ostrel::testing::FakeMeetingRecorder recorder;
  platform::notify::FakeNotificationCenter notifications;
  platform::DefaultsStore defaults;
  defaults.setBool(ostrel::MeetingDetector::kDetectMeetingAppsKey, true);
  defaults.setBool(ostrel::MeetingDetector::kDetectBrowsersKey, true);
  auto apps = std::make_shared<platform::system::testing::FakeRunningApps>();
  long long ticks = 0;
  ostrel::MeetingDetector detector(
      recorder,
      [&ticks] {
        ++ticks;
        return (ticks / 4) % 2 ? ostrel::MicUsageSnapshot{} : ostrel::MicUsageSnapshot{{"us.zoom.xos", "com.google.Chrome"}};
      },
      notifications, defaults, apps, clock);
  detector.start();
  for (auto _ : state) clock.advanceSeconds(5);
  state.counters["proposals"] = double(notifications.added().size());
  platform::log::setSink(previous);
}
BENCHMARK(BM_DetectorTick)->Unit(benchmark::kMicrosecond);

// One look-up of an application's process, as an ignored proposal's check makes it: a scan
// of this machine's /proc.
void BM_RunningAppsFirstPid(benchmark::State& state) {
  const auto apps = platform::system::RunningApps::system();
  for (auto _ : state) benchmark::DoNotOptimize(apps->firstPid("us.zoom.xos"));
}
BENCHMARK(BM_RunningAppsFirstPid)->Unit(benchmark::kMicrosecond);

std::vector<CalendarEvent> day(int count, double startSeconds, const std::string& tag) {
  std::vector<CalendarEvent> events;
  for (int i = 0; i < count; ++i) {
    CalendarEvent event;
    event.title = tag + std::to_string(i);
    event.start = platform::Date::fromUnixSeconds(startSeconds + i * 1800.0);
    event.end = platform::Date::fromUnixSeconds(startSeconds + i * 1800.0 + 1800);
    if (i % 2 == 0) event.hangoutLink = "https://meet.google.com/abc-defg-hij";
    if (i % 3 == 0) event.googleEventID = tag + "g" + std::to_string(i);
    events.push_back(std::move(event));
  }
  return events;
}

// What one refresh and one tick of the next-event store compute over `n` events: the
// linkage merge against the previous list, the next event and the due Meet events.
void BM_RefreshAndTickRules(benchmark::State& state) {
  const int n = int(state.range(0));
  const double now = 1748768400.0;
  const auto old = day(n, now - 43200, "old");
  const auto delivered = day(n, now - 1800, "new");
  std::set<std::string> handled;
  for (const auto& event : delivered) handled.insert(event.id());
  const platform::Date at = platform::Date::fromUnixSeconds(now);
  for (auto _ : state) {
    auto linkage = ostrel::mergeLinkageEvents(old, delivered, at);
    auto next = ostrel::selectNextEvent(delivered, at);
    auto due = ostrel::dueMeetEvents(delivered, at, handled, 60);
    benchmark::DoNotOptimize(linkage);
    benchmark::DoNotOptimize(next);
    benchmark::DoNotOptimize(due);
  }
}
BENCHMARK(BM_RefreshAndTickRules)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
