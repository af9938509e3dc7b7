// Clustering of one run's embeddings (agglomerative, VBx, assignment, the whole stage) at
// 2,000 and 10,000 embeddings of dimension 256, with the peak resident memory of each step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "vantrel/diarization/ahc_clustering.h"
#include "vantrel/diarization/centroid_linkage.h"
#include "vantrel/diarization/clustering_stage.h"
#include "vantrel/diarization/vbx_clustering.h"

namespace {

using namespace vantrel;
using Vectors = std::vector<std::vector<double>>;

constexpr int kSpeakers = 8;

// The three vectors run in parallel: index i is the same synthetic embedding in each, so every
// benchmark works on the same speakers.
struct Data {
  Vectors embeddings;
  Vectors rho;
  std::vector<TimedEmbedding> timed;
  SegmentationOutput segmentation;
};

// Speakers as noisy directions, like real embeddings of a meeting.
const Data& data(size_t count) {
  // Input is built once per count and shared by the benchmarks. References handed out stay valid
  // as other counts are added, because a map does not move its elements. Seeding with the count
  // makes the data repeatable.
  static std::map<size_t, Data> cache;
  auto [it, inserted] = cache.try_emplace(count);
  if (!inserted) return it->second;
  std::mt19937_64 rng(count);
  std::normal_distribution<double> normal;
  Vectors centres(kSpeakers, std::vector<double>(256));
  for (auto& c : centres) {
    for (auto& v : c) v = normal(rng);
  }
  Data& d = it->second;
  for (size_t i = 0; i < count; ++i) {
    // Speakers take turns of seven embeddings: 0 to 6 come from centre 0, 7 to 13 from centre 1,
    // and 56 is back at centre 0.
    const auto& c = centres[(i / 7) % kSpeakers];
    std::vector<double> e(256);
    // Noise of 0.6 on centres of unit variance puts two embeddings of one speaker at a cosine of
    // about 1 / 1.36 = 0.74, a little above the 0.7 threshold used below, while different speakers
    // lie near 0.
    for (size_t j = 0; j < 256; ++j) e[j] = c[j] + 0.6 * normal(rng);
    std::vector<double> r(128);
    for (size_t j = 0; j < 128; ++j) r[j] = 3 * c[j] + normal(rng);
    TimedEmbedding t;
    // Three embeddings share a chunk, one per speaker slot: embedding 7 is chunk 2, slot 1.
    t.chunkIndex = static_cast<int64_t>(i / 3);
    t.speakerIndex = static_cast<int64_t>(i % 3);
    t.embedding256.assign(e.begin(), e.end());
    t.rho128 = r;
    // The moves come last, since the timed entry above copies from both vectors.
    d.embeddings.push_back(std::move(e));
    d.rho.push_back(std::move(r));
    d.timed.push_back(std::move(t));
  }
  // The highest chunk index stays in range: 2,000 embeddings end at chunk 666, and the count is
  // 667.
  d.segmentation.numChunks = static_cast<int64_t>(count / 3 + 1);
  d.segmentation.numSpeakers = 3;
  return d;
}

double statusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The key must open the line and include its colon. The number is in kB, and stod skips the
    // blanks before it and stops at the unit, so 204800 kB reads as 200. A missing key or an
    // unreadable file gives 0.
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

// Shared by resetPeak, which sets it, and report, which subtracts it, so each benchmark calls them
// in that order around its loop.
double baseline = 0;

// Resets the kernel's peak-RSS mark, so that each benchmark reports its own peak above the
// memory already held (the input data).
void resetPeak() {
  // The temporary stream closes at the end of this statement, so the write has reached the kernel
  // before the resident size is read.
  std::ofstream("/proc/self/clear_refs") << "5";
  baseline = statusMegabytes("VmRSS:");
}

void report(benchmark::State& state) { state.counters["peak_extra_MB"] = statusMegabytes("VmHWM:") - baseline; }

void BM_AgglomerativeClustering(benchmark::State& state) {
  const auto& d = data(static_cast<size_t>(state.range(0)));
  // Called after the input is built, so that the input counts as baseline and not as the step's
  // own memory.
  resetPeak();
  for (auto _ : state) benchmark::DoNotOptimize(AHCClustering{}.cluster(d.embeddings, 0.7));
  report(state);
  state.counters["matrix_kernel"] = centroidLinkageUsesMatrix(d.embeddings.size()) ? 1 : 0;
}

// The linkage kernel alone on the unit-length rows the agglomerative step hands it; the second
// argument 1 forces the O(n * dim) kernel. The median run is reported beside the bar of the
// default kernel on 2,000 embeddings, below 60 ms on one core, and as its ratio to that bar.
void BM_CentroidLinkage(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& d = data(n);
  const auto rows = AHCClustering::normalizedMatrix(d.embeddings, 256);
  // Allocated before the reset and overwritten by each run, so the counter shows the kernel's
  // working memory without its input or output.
  std::vector<double> out(4 * (n - 1));
  // A budget of 0 leaves no room for a distance matrix, which is what forces the other kernel; the
  // kernel reports its choice through the last argument.
  const size_t budget = state.range(1) ? 0 : kCentroidLinkageMatrixBudget;
  CentroidLinkageKernel used{};
  std::vector<double> runs;
  resetPeak();
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(centroidLinkageCluster(rows.data(), n, 256, out.data(), out.size(), budget, &used));
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  }
  report(state);
  std::sort(runs.begin(), runs.end());
  // Five sorted runs give the third. With a single run it is that run.
  state.counters["median_ms"] = runs[runs.size() / 2];
  state.counters["matrix_kernel"] = used == CentroidLinkageKernel::matrix ? 1 : 0;
  // The bar applies to one size and one kernel, so the other registrations carry no bar counters.
  if (n == 2000 && used == CentroidLinkageKernel::matrix) {
    constexpr double kBarMs = 60;
    state.counters["bar_ms"] = kBarMs;
    state.counters["ratio_to_bar"] = runs[runs.size() / 2] / kBarMs;
    state.counters["within_bar"] = runs[runs.size() / 2] < kBarMs ? 1 : 0;
  }
}

void BM_VBx(benchmark::State& state) {
  const auto& d = data(static_cast<size_t>(state.range(0)));
  // The starting labels are made outside the loop and before the reset, so neither their time nor
  // their memory is charged to the refinement.
  const auto labels = AHCClustering{}.cluster(d.embeddings, 0.7);
  VBxClustering vbx{OfflineDiarizerConfig::defaultValue(), std::vector<double>(128, 2.0)};
  resetPeak();
  for (auto _ : state) benchmark::DoNotOptimize(vbx.refine(d.rho, d.embeddings, labels, std::nullopt));
  report(state);
}

void BM_Assignment(benchmark::State& state) {
  const auto& d = data(static_cast<size_t>(state.range(0)));
  // Rows of the data stand in as centroids. The cost measured depends on their number and width.
  const Vectors centroids(d.embeddings.begin(), d.embeddings.begin() + kSpeakers);
  resetPeak();
  for (auto _ : state) benchmark::DoNotOptimize(ClusteringStage::assign(d.embeddings, centroids));
  report(state);
}

void BM_ClusteringStage(benchmark::State& state) {
  const auto& d = data(static_cast<size_t>(state.range(0)));
  auto config = OfflineDiarizerConfig::defaultValue();
  // The same threshold as in the separate steps, so that the whole stage can be set beside them.
  config.clustering.threshold = 0.7;
  const ClusteringStage stage{config, std::vector<double>(128, 2.0)};
  resetPeak();
  for (auto _ : state) benchmark::DoNotOptimize(stage.run(d.timed, d.segmentation));
  report(state);
}

}  // namespace

BENCHMARK(BM_AgglomerativeClustering)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
// Each pair is the count and the kernel switch. Five iterations give the median something to
// choose from, whereas the larger size below runs once, with the matrix kernel switched off.
BENCHMARK(BM_CentroidLinkage)->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CentroidLinkage)->Args({10000, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_VBx)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Assignment)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ClusteringStage)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
