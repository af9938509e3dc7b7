// Download throughput from a loopback server with progress reporting on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/http/testing/local_http_server.h"
#include "vantrel/shared/models/model_hub.h"

namespace {

namespace fs = std::filesystem;
// 64 shifted left by 20 bits is 67,108,864 bytes, or 64 MiB per transfer.
constexpr std::size_t kBytes = 64u << 20;

// Times whole hub downloads to disk. BM_RawStream drops the same number of bytes as they arrive,
// so the gap between the two rates is what the hub adds to the plain HTTP stream.
void BM_DownloadFile(benchmark::State& state) {
  unsetenv("http_proxy");
  const std::string body(kBytes, 'w');
  platform::http::testing::LocalHttpServer server(
      [&](const platform::http::testing::ServedRequest&) {
        return platform::http::testing::ServedResponse{200, {{"ETag", "\"b\""}}, body, {}};
      },
      1000, std::chrono::seconds(120));
  // The download below carries a repository id and a path but no host, so the server's address has
  // to reach the hub through the environment before the loop starts.
  setenv("REGISTRY_URL", server.baseUrl().c_str(), 1);
  // The process id keeps two benchmark runs on one machine out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("vantrel-download-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::int64_t reports = 0;
  for (auto _ : state) {
    vantrel::ModelHub::FileDownload download;
    download.path = "weights.bin";
    download.size = static_cast<std::int64_t>(kBytes);
    download.repoId = "Korvath/bench";
    download.destination = folder / "weights.bin";
    download.onProgress = [&](std::int64_t, std::int64_t) { ++reports; };
    auto outcome = vantrel::ModelHub::downloadFile(download);
    if (!outcome) state.SkipWithError("download failed");
    // Every iteration has to start without the file, because the hub may answer skippedExisting
    // for one that is there. The removal falls within the timed region.
    fs::remove(download.destination);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
  // Divides the total by the iterations: 300 reports over 3 iterations show as 100.
  state.counters["progressReports"] = benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kAvgIterations);
  fs::remove_all(folder);
}

void BM_RawStream(benchmark::State& state) {
  const std::string body(kBytes, 'w');
  platform::http::testing::LocalHttpServer server(
      [&](const platform::http::testing::ServedRequest&) {
        return platform::http::testing::ServedResponse{200, {}, body, {}};
      },
      1000, std::chrono::seconds(120));
  platform::http::HttpClient client;
  platform::http::HttpRequest request;
  request.url = server.baseUrl() + "/x";
  platform::http::HttpClient::Handlers handlers;
  handlers.onData = [](const char*, std::size_t) { return true; };
  for (auto _ : state) {
    auto response = client.stream(request, handlers);
    if (!response) state.SkipWithError("stream failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

// Wall-clock time sets the rate, since a transfer spends part of its time waiting, which CPU time
// would leave out.
BENCHMARK(BM_RawStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
