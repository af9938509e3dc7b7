#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "meetings/next_event_selection.h"
#include "platform/system/running_apps.h"

namespace {

using ostrel::CalendarEvent;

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
