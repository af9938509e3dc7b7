/*
 * Measures how long the library list takes to lay itself out again when the counterparty filter or
 * the search text changes, and how much memory it holds. The three benchmarks share one Library,
 * built on first use outside the timed loops, with its files in a temporary directory. Since they
 * share its filter and search text, each puts back what it changed, so the next one starts from
 * the full list.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "library/index_store.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording.h"
#include "library/recording_holds.h"
#include "people/customer_store.h"
#include "platform/clock/manual_clock.h"
#include "platform/core/thread_settings.h"
#include "platform/testing/support/temporary_directory.h"
#include "ui/app_state.h"
#include "ui/library/library_list_model.h"
#include "ui/library/library_list_view_model.h"
#include "ui/library/testing/fake_library_list_environment.h"

namespace {

using namespace ostrel;

constexpr int kRecordings = 10000;
// Index 0 is on the roster but on no recording, because n % 5 == 0 means no counterparty.
const char* const kParties[] = {"株式会社アクメ", "ベータ商事", "Gamma Inc", "デルタ工業", "イプシロン"};

std::string idOf(int n) {
  char id[32];
  // Splits n into hours, minutes and seconds, which keeps the ids distinct: n = 3661 gives
  // 20250602-010101-BNCH. The time in the id is unrelated to the createdAt set below.
  std::snprintf(id, sizeof id, "202506%02d-%02d%02d%02d-BNCH", 1 + n / 3600 % 28, n / 3600 % 24, n / 60 % 60, n % 60);
  return id;
}

// The second field of statm is the resident set in pages, so with 4096-byte pages 100 pages give
// 400. Returns 0 if the file can't be read.
long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// 10,000 recordings over four months, one in five without a counterparty, a roster of five.
struct Library {
  // Order matters here: the environment variable needs the directory's path, and later members
  // hold references to earlier ones. Destruction runs backwards, so the list goes first and the
  // directory last.
  platform::testing::TemporaryDirectory home;
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
  platform::ManualClock clock{platform::Date::fromUnixSeconds(1748736000 + 120 * 86400.0)};
  std::unique_ptr<IndexModelContainer> container;
  RecordingHolds holds;
  std::unique_ptr<LibraryStore> store;
  std::unique_ptr<CustomerStore> customers;
  AppState appState;
  testing::FakeLibraryListEnvironment environment;
  std::unique_ptr<LibraryListViewModel> list;
  long listKilobytes = 0;

  Library() {
    ensureStorageDirectories();
    customers = std::make_unique<CustomerStore>(home.path() / "customers.json", clock);
    for (const char* party : kParties) customers->noteUsed(party, clock.date());
    container = std::move(makeIndexModelContainer(appBaseDirectory() / recording_files::kIndexStore)).value();
    for (int n = 0; n < kRecordings; ++n) {
      RecordingMeta meta;
      meta.id = idOf(n);
      meta.title = (n % 3 ? "定例ミーティング " : "採用面談 ") + std::to_string(n);
      // 1036.8 seconds apart, 10,000 recordings span exactly 120 days, and the clock above stands
      // at the end of that span.
      meta.createdAt = platform::Date::fromUnixSeconds(1748736000 + n * 1036.8);
      meta.duration = 1800;
      meta.status = "summarized";
      if (n % 5) meta.counterparty = CounterpartyMeta{std::string(kParties[n % 5]), "llm", std::nullopt, meta.createdAt};
      std::filesystem::create_directories(recordingFolderURL(meta.id));
      (void)writeRecordingMeta(meta);
      container->mainContext().insert(std::make_shared<Recording>(meta.id, meta.title, meta.createdAt, 1800,
                                                                  RecordingStatus::summarized, meta.id));
    }
    store = std::make_unique<LibraryStore>(container->mainContext(), holds, clock);
    store->edits().saveIndex();
    store->index().reload();
    // Taken after the store and index are loaded, so the difference counts the growth from the
    // view model and the rows' data, not from the index.
    const long before = residentKilobytes();
    list = std::make_unique<LibraryListViewModel>(store->index(), store->search(), store->deletion(), holds, appState,
                                                  *customers, environment, clock);
    // Every row shown once: all of their meta.json files read and kept.
    auto& rows = list->rows();
    for (int r = 0; r < rows.rowCount(); ++r) (void)rows.data(rows.index(r), LibraryListModel::subtitleRole);
    listKilobytes = residentKilobytes() - before;
  }
};

// Built by the first benchmark that runs. Each benchmark calls this before its loop, so the setup
// is not timed.
Library& library() {
  static Library instance;
  return instance;
}

void BM_FilterByCounterparty(benchmark::State& state) {
  Library& lib = library();
  int n = 0;
  for (auto _ : state) {
    // Cycles through indexes 1 to 4, the names that recordings carry, so each filter matches 2,000
    // rows.
    lib.appState.setCounterpartyFilter(CounterpartyFilter::named(kParties[1 + n++ % 4]));
    benchmark::DoNotOptimize(lib.list->sections().size());
  }
  // Cleared before the counters are read, so "rows" is the size of the unfiltered list.
  lib.appState.setCounterpartyFilter(std::nullopt);
  state.counters["rows"] = double(lib.list->rows().rowCount());
  state.counters["list_MB"] = double(lib.listKilobytes) / 1024;
}
BENCHMARK(BM_FilterByCounterparty)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_OneTokenSearch(benchmark::State& state) {
  Library& lib = library();
  // Each token occurs in generated titles: 採用 and 面談 in 3,334 of them, 定例 and ミーティング in 6,666.
  const char* tokens[] = {"採用", "定例", "ミーティング", "面談"};
  int n = 0;
  for (auto _ : state) {
    lib.list->setSearchText(tokens[n++ % 4]);
    benchmark::DoNotOptimize(lib.list->sections().size());
  }
  lib.list->setSearchText("");
}
BENCHMARK(BM_OneTokenSearch)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_UnfilteredRelayout(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    // Filtering first makes the return to no filter a real change. The reported time therefore
    // covers both changes, not one.
    lib.appState.setCounterpartyFilter(CounterpartyFilter::unclassified());
    lib.appState.setCounterpartyFilter(std::nullopt);
    benchmark::DoNotOptimize(lib.list->sections().size());
  }
}
BENCHMARK(BM_UnfilteredRelayout)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  // The application object must exist before the first benchmark builds the Library and its Qt
  // objects, which is why this file has its own main.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
