#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "library/index_store.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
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
    store = std::make_unique<LibraryStore>(container->mainContext(), clock);
  }

  void insertRows() {
    for (int n = 0; n < kRecordings; ++n) {
      const std::string id = idOf(n);
      container->mainContext().insert(std::make_shared<Recording>(
          id, "定例ミーティング " + std::to_string(n), platform::Date::fromUnixSeconds(1748736000 + n), 1800,
          RecordingStatus::summarized, id));
    }
    store->saveIndex();
  }
};

Library& library() {
  static Library instance;
  return instance;
}

void BM_ParseAllMeta(benchmark::State& state) {
  Library& lib = library();
  (void)lib;
  for (auto _ : state) {
    int decoded = 0;
    for (int n = 0; n < kRecordings; ++n) decoded += readRecordingMeta(idOf(n)).has_value();
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["per_recording_us"] =
      benchmark::Counter(double(kRecordings), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ParseAllMeta)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every folder gets its row back from its meta.json (no microphone file, so each row is
// dropped and rebuilt from scratch on the next run) and the caches are built.
void BM_RecoverOnLaunch(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    state.PauseTiming();
    lib.insertRows();
    state.ResumeTiming();
    lib.store->recoverOnLaunch();
  }
  state.counters["per_recording_us"] =
      benchmark::Counter(double(kRecordings), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}
BENCHMARK(BM_RecoverOnLaunch)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FirstReload(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    state.PauseTiming();
    lib.insertRows();
    lib.store = std::make_unique<LibraryStore>(lib.container->mainContext(), lib.clock);
    state.ResumeTiming();
    lib.store->reload();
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
  lib.store->reload();
  for (auto _ : state) lib.store->reload();
  state.counters["rows"] = double(lib.store->recordings().size());
}
BENCHMARK(BM_ReloadIndexed)->Unit(benchmark::kMillisecond);

// The index's own share of a reload.
void BM_FetchRecordings(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) benchmark::DoNotOptimize(lib.store->fetchRecordings());
}
BENCHMARK(BM_FetchRecordings)->Unit(benchmark::kMillisecond);

void BM_SearchOneToken(benchmark::State& state) {
  Library& lib = library();
  if (lib.store->recordings().size() != std::size_t(kRecordings)) {
    lib.insertRows();
    lib.store->reload();
  }
  for (auto _ : state) {
    auto found = lib.store->filterRecordings(lib.store->recordings(), "renee");
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] = double(lib.store->recordings().size());
}
BENCHMARK(BM_SearchOneToken)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
