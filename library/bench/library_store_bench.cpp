// The library store over 10,000 recordings. The launch recovery and the indexed reload are
// each timed beside the anchor, parsing every meta.json, in the same run: their counters give
// the ratio to it and the bar it must stay within (at most 2x and at most 1/20).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/index_store.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "platform/clock/manual_clock.h"
#include "platform/testing/support/temporary_directory.h"

namespace {

using namespace ostrel;

constexpr int kRecordings = 10000;

std::string idOf(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "202506%02d-%02d%02d%02d-BNCH", 1 + n / 3600 % 28, n / 3600 % 24, n / 60 % 60, n % 60);
  return id;
}

// A base folder of meta.json-only recordings and an index that may hold their rows.
struct Library {
  platform::testing::TemporaryDirectory home;
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
  platform::ManualClock clock;
  std::unique_ptr<IndexModelContainer> container;
  RecordingHolds holds;
  std::unique_ptr<LibraryStore> store;

  Library() {
    ensureStorageDirectories();
    for (int n = 0; n < kRecordings; ++n) {
      RecordingMeta meta;
      meta.id = idOf(n);
      meta.title = "定例ミーティング " + std::to_string(n);
      meta.createdAt = platform::Date::fromUnixSeconds(1748736000 + n);
      meta.duration = 1800;
      meta.status = "summarized";
      meta.attendeeNames = std::vector<std::string>{"山田 太郎", "Renée " + std::to_string(n % 97)};
      std::filesystem::create_directories(recordingFolderURL(meta.id));
      (void)writeRecordingMeta(meta);
    }
    container = std::move(makeIndexModelContainer(appBaseDirectory() / recording_files::kIndexStore)).value();
    store = std::make_unique<LibraryStore>(container->mainContext(), holds, clock);
  }

  void insertRows() {
    for (int n = 0; n < kRecordings; ++n) {
      const std::string id = idOf(n);
      container->mainContext().insert(std::make_shared<Recording>(
          id, "定例ミーティング " + std::to_string(n), platform::Date::fromUnixSeconds(1748736000 + n), 1800,
          RecordingStatus::summarized, id));
    }
    store->edits().saveIndex();
  }
};

Library& library() {
  static Library instance;
  return instance;
}

int parseAllMeta() {
  int decoded = 0;
  for (int n = 0; n < kRecordings; ++n) decoded += readRecordingMeta(idOf(n)).has_value();
  return decoded;
}

double secondsOf(const auto& body) {
  const auto began = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The anchor as the figures beside it take it: the median of three passes.
double anchorSeconds() {
  std::vector<double> passes;
  for (int i = 0; i < 3; ++i) passes.push_back(secondsOf([] { benchmark::DoNotOptimize(parseAllMeta()); }));
  std::sort(passes.begin(), passes.end());
  return passes[1];
}

// `seconds` against the anchor timed around it (before and after, the smaller of the two
// medians), with the bar as a counter of its own.
void reportAgainstAnchor(benchmark::State& state, double seconds, double anchorBefore, double bar) {
  const double anchor = std::min(anchorBefore, anchorSeconds());
  state.counters["anchor_parse_all_meta_ms"] = anchor * 1e3;
  state.counters["ratio_to_anchor"] = seconds / anchor;
  state.counters["bar_ratio"] = bar;
  state.counters["within_bar"] = seconds / anchor <= bar ? 1 : 0;
}

void BM_ParseAllMeta(benchmark::State& state) {
  Library& lib = library();
  (void)lib;
  for (auto _ : state) benchmark::DoNotOptimize(parseAllMeta());
  state.counters["per_recording_us"] =
      benchmark::Counter(double(kRecordings), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ParseAllMeta)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every folder gets its row back from its meta.json (no microphone file, so each row is
// dropped and rebuilt from scratch on the next run) and the caches are built.
void BM_RecoverOnLaunch(benchmark::State& state) {
  Library& lib = library();
  const double anchor = anchorSeconds();
  std::vector<double> runs;
  for (auto _ : state) {
    state.PauseTiming();
    lib.insertRows();
    state.ResumeTiming();
    runs.push_back(secondsOf([&] { lib.store->repair().recoverOnLaunch(); }));
  }
  std::sort(runs.begin(), runs.end());
  reportAgainstAnchor(state, runs[runs.size() / 2], anchor, 2.0);
  state.counters["per_recording_us"] =
      benchmark::Counter(double(kRecordings), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(BM_RecoverOnLaunch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstReload(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    state.PauseTiming();
    lib.insertRows();
    lib.store = std::make_unique<LibraryStore>(lib.container->mainContext(), lib.holds, lib.clock);
    state.ResumeTiming();
    lib.store->index().reload();
  }
  state.counters["per_recording_us"] =
      benchmark::Counter(double(kRecordings), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(BM_FirstReload)->Unit(benchmark::kMillisecond)->Iterations(3);

// All rows already indexed: a reload only refetches and compares.
void BM_ReloadIndexed(benchmark::State& state) {
  Library& lib = library();
  lib.insertRows();
  lib.store->index().reload();
  const double anchor = anchorSeconds();
  std::vector<double> runs;
  for (auto _ : state) runs.push_back(secondsOf([&] { lib.store->index().reload(); }));
  std::sort(runs.begin(), runs.end());
  state.counters["rows"] = double(lib.store->index().recordings().size());
  reportAgainstAnchor(state, runs[runs.size() / 2], anchor, 1.0 / 20);
}
BENCHMARK(BM_ReloadIndexed)->Unit(benchmark::kMillisecond)->Iterations(31);

// The index's own share of a reload.
void BM_FetchRecordings(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) benchmark::DoNotOptimize(lib.store->index().fetchRecordings());
}
BENCHMARK(BM_FetchRecordings)->Unit(benchmark::kMillisecond);

void BM_SearchOneToken(benchmark::State& state) {
  Library& lib = library();
  if (lib.store->index().recordings().size() != std::size_t(kRecordings)) {
    lib.insertRows();
    lib.store->index().reload();
  }
  for (auto _ : state) {
    auto found = lib.store->search().filterRecordings(lib.store->index().recordings(), "renee");
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] = double(lib.store->index().recordings().size());
}
BENCHMARK(BM_SearchOneToken)->Unit(benchmark::kMillisecond);

}  // namespace
