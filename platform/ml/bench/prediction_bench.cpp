// Prediction overhead of the model layer against the bare TorchScript call.
#include <benchmark/benchmark.h>
#include <ATen/Parallel.h>
#include <torch/script.h>

#include <filesystem>

#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/testing/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
// Side of the square matrices. The model and both benchmark inputs share it, so the two timings
// cover the same multiplication.
constexpr std::int64_t kSize = 256;

fs::path modelFolder() {
  // Made once for both benchmarks, removed when the process ends.
  static const platform::testing::TemporaryDirectory scratch;
  // Initialised after scratch, whose path it needs; the model is written on the first call,
  // whichever benchmark makes it.
  static const fs::path folder = platform::ml::testing::TinyModelBuilder::matmul(scratch.path() / "MatMul.mlmodelc", kSize);
  return folder;
}

void BM_LayerPrediction(benchmark::State& state) {
  using namespace platform::ml;
  MLModelConfiguration configuration;
  configuration.computeUnits = MLComputeUnits::cpuOnly;
  auto model = MLModel::load(modelFolder(), configuration);
  auto x = *MLMultiArray::make({kSize, kSize}, MLMultiArrayDataType::float32);
  // The same i % 5 pattern fills the input of the direct benchmark.
  for (std::int64_t i = 0; i < x->count(); ++i) x->setValue(i, static_cast<double>(i % 5));
  MLDictionaryFeatureProvider provider({{"x", MLFeatureValue(x)}});
  // Model, array and provider are built before the loop, so only the prediction call is timed.
  for (auto _ : state) {
    auto result = (*model)->prediction(provider);
    benchmark::DoNotOptimize(result);
  }
}

void BM_DirectTorchScript(benchmark::State& state) {
  // Limits ATen's operators to one thread, so the baseline measures single-threaded work.
  at::set_num_threads(1);
  auto module = torch::jit::load((modelFolder() / "model.pt").string());
  module.eval();
  std::vector<float> data(kSize * kSize);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 5);
  for (auto _ : state) {
    // The guard, the tensor wrapper and the keyword arguments are rebuilt in each iteration, so
    // their cost counts towards the direct call.
    c10::InferenceMode guard;
    // from_blob does not copy: data must outlive the tensor.
    auto x = torch::from_blob(data.data(), {kSize, kSize});
    torch::jit::Kwargs kwargs{{"x", x}};
    auto result = module.get_method("forward")(std::vector<c10::IValue>{}, kwargs);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_DirectTorchScript)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_LayerPrediction)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
