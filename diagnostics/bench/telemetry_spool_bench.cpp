/*
 * Times appending to, and reading back, a telemetry spool that already holds as many events as its
 * byte limit allows. Each benchmark fills its own spool in a temporary folder before the timed
 * loop, so the filling is not measured. Both report the number of lines as a counter, which puts
 * the time in relation to the spool's size.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "diagnostics/core/telemetry_spool_store.h"
#include "platform/testing/support/temporary_directory.h"

namespace {

using ostrel::JSONValue;
using ostrel::TelemetryEvent;
using ostrel::TelemetrySpoolStore;

const platform::Date kNow = platform::Date::fromUnixSeconds(1765789200.0);

// A stop-outcome event of about 500 bytes, like those the recorder sends.
TelemetryEvent stopOutcome(int i) {
  auto event = ostrel::makeAppTelemetryEvent(
      ostrel::telemetry_event_type::kStopOutcome, kNow.addingSeconds(-i),
      {{"stopReason", "manual"},
       {"leaveSource", nullptr},
       {"speakerEverAudible", true},
       {"activeRatio", 0.4123},
       {"micThreshold", 0.02},
       {"asrInputLive", true},
       {"durationSeconds", 1800.5 + i},
       {"outcome", "success"},
       {"diskAvailableBytes", 123456789012.0},
       {"asrCommitLatency",
        JSONValue::Object{{"mic", JSONValue::Object{{"count", 120}, {"p50", 0.31}, {"p90", 0.92}, {"max", 2.1}}}}},
       {"browserMicHistory", JSONValue::Object{{"observations", 360}, {"everActive", true}, {"truncated", false},
                                               {"changes", JSONValue::Array{JSONValue::Object{{"t", 3.5}, {"active", true}}}}}}},
      "20251215-090000-AB12", "abc-defg-hij");
  return event;
}

// A spool filled to its 1 MiB limit, oldest first.
void fillToLimit(TelemetrySpoolStore& spool) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (int i = 0;; ++i) {
    // Event i is dated 100000 - i seconds before kNow, so later lines are newer. At about 500
    // bytes a line the limit is reached after some two thousand events, long before the age gets
    // down to 0.
    std::string line = ostrel::encodeTelemetryEvent(stopOutcome(100000 - i)).value();
    if (total + line.size() + 1 > TelemetrySpoolStore::kMaxBytes) break;
    // The extra byte counts the line's end, here and in the check above.
    total += line.size() + 1;
    lines.push_back(std::move(line));
  }
  std::filesystem::create_directories(spool.root());
  // A spool that was not filled would give timings of something else, so the run ends here.
  if (!spool.rewrite(lines)) std::abort();
}

void BM_AppendToAFullSpool(benchmark::State& state) {
  platform::testing::TemporaryDirectory folder;
  TelemetrySpoolStore spool(folder.path() / "telemetry");
  fillToLimit(spool);
  int i = 0;
  for (auto _ : state) {
    // Building the event is part of the measured time. The events are dated from kNow backwards,
    // one second apart.
    auto appended = spool.append(stopOutcome(i++), kNow);
    if (!appended) state.SkipWithError(appended.error().description().c_str());
  }
  state.counters["lines"] = static_cast<double>(spool.readLines().size());
}
BENCHMARK(BM_AppendToAFullSpool)->Unit(benchmark::kMillisecond);

void BM_ReadLinesOfAFullSpool(benchmark::State& state) {
  platform::testing::TemporaryDirectory folder;
  TelemetrySpoolStore spool(folder.path() / "telemetry");
  fillToLimit(spool);
  std::size_t lines = 0;
  for (auto _ : state) {
    auto read = spool.readLines();
    lines = read.size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ReadLinesOfAFullSpool)->Unit(benchmark::kMillisecond);

}  // namespace
