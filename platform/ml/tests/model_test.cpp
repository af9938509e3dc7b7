/*
 * Builds small models on disk with TinyModelBuilder, loads them through MLModel::load and checks
 * what their predictions return. The model tests share one path: a folder is written into the
 * fixture's temporary directory, loaded, given named arrays by way of `filled` and `inputs`, and
 * the result is read back by feature name. They cover memory ownership, strided layouts, state,
 * named functions, compiling and cancellation. The ComputeUnits tests instead check how many
 * threads a prediction may use, given the environment, the thread's affinity, a ThreadLimit and a
 * shared budget; some change process-wide or per-thread settings, which they confine or undo.
 */
#include "platform/ml/ml_model.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::ml {
namespace {

using testing::TinyModelBuilder;
namespace fs = std::filesystem;

// Values go in by linear index, so the list may be shorter than the array: an empty one sets
// nothing, which is enough where just the shape matters.
MLMultiArrayPtr filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type,
                       const std::vector<double>& values) {
  auto array = MLMultiArray::make(std::move(shape), type);
  EXPECT_TRUE(array);
  for (std::size_t i = 0; i < values.size(); ++i) (*array)->setValue(static_cast<std::int64_t>(i), values[i]);
  return *array;
}

std::shared_ptr<MLFeatureProvider> inputs(std::map<std::string, MLFeatureValue> features) {
  return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

class ModelTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so tests can reuse a folder name such as
  // Echo.mlmodelc without meeting each other's files.
  platform::testing::TemporaryDirectory dir;
};

TEST_F(ModelTest, PredictsFromNamedFloat32Inputs) {
  auto folder = TinyModelBuilder::echoScale(dir.path() / "Echo.mlmodelc", 4, 2.5f);
  auto model = MLModel::load(folder);
  ASSERT_TRUE(model) << model.error().description;
  EXPECT_EQ((*model)->modelDescription().inputDescriptionsByName.count("audio"), 1u);
  auto audio = filled({1, 4}, MLMultiArrayDataType::float32, {1, 2, 3, -4});
  auto result = (*model)->prediction(*inputs({{"audio", MLFeatureValue(audio)}}));
  ASSERT_TRUE(result) << result.error().description;
  auto scaled = (*result)->featureValue("scaled")->multiArrayValue();
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->shape(), (std::vector<std::int64_t>{1, 4}));
  // -4 scaled by 2.5 is -10, while the caller's own array below must still hold -4.
  EXPECT_EQ(scaled->value(3), -10.0);
  EXPECT_EQ(audio->value(3), -4.0);

  auto missing = (*model)->prediction(*inputs({}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description, "Feature audio is required but not specified.");
  // The model was built for four samples, so five are refused.
  auto wrongShape = (*model)->prediction(
      *inputs({{"audio", MLFeatureValue(filled({1, 5}, MLMultiArrayDataType::float32, {}))}}));
  EXPECT_FALSE(wrongShape);
}

TEST_F(ModelTest, OutputsThatAreInputsGetTheirOwnMemory) {
  TinyModelBuilder builder;
  // "same" is the input tensor itself, "view" shares two elements of its row, and "fresh" has
  // storage of its own: the three ways an output can relate to caller memory.
  builder.define(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"same": x, "view": x[0, 1:3], "fresh": x * 2.0}
)");
  builder.description(TinyModelBuilder::single({TinyModelBuilder::array("x", {1, 4})},
                                               {TinyModelBuilder::array("same", {1, 4}),
                                                TinyModelBuilder::array("view", {2}),
                                                TinyModelBuilder::array("fresh", {1, 4})}));
  auto model = MLModel::load(builder.save(dir.path() / "Alias.mlmodelc"));
  ASSERT_TRUE(model) << model.error().description;
  auto x = filled({1, 4}, MLMultiArrayDataType::float32, {1, 2, 3, 4});
  auto result = (*model)->prediction(*inputs({{"x", MLFeatureValue(x)}}));
  ASSERT_TRUE(result) << result.error().description;
  // The caller reuses its input: the outputs must not change with it.
  for (int i = 0; i < 4; ++i) x->setValue(i, -1);
  // Drops the test's handle as well; the provider that held another was a temporary and went with
  // the prediction call. The outputs must stand on their own storage from here on.
  x.reset();
  EXPECT_EQ((*result)->featureValue("same")->multiArrayValue()->value(3), 4.0);
  // x[0, 1:3] holds 2 and 3, so its element 1 is 3, not the -1 written since.
  EXPECT_EQ((*result)->featureValue("view")->multiArrayValue()->value(1), 3.0);
  EXPECT_EQ((*result)->featureValue("fresh")->multiArrayValue()->value(0), 2.0);
}

TEST_F(ModelTest, PaddedInputsPassZeroCopyWithTheirStrides) {
  auto folder = TinyModelBuilder::echoScale(dir.path() / "Echo.mlmodelc", 3, 1.0f);
  auto model = MLModel::load(folder);
  ASSERT_TRUE(model);
  // One row of three elements sits in sixteen floats. The other thirteen hold 99, which would show
  // up in the output if padding were read as data.
  std::vector<float> memory(16, 99.0f);
  memory[0] = 1, memory[1] = 2, memory[2] = 3;
  // The stride of 16 describes the padded row. No release callback is given, so the vector keeps
  // ownership and has to outlive the array and the prediction that reads it.
  auto padded = MLMultiArray::wrap(memory.data(), {1, 3}, MLMultiArrayDataType::float32, {16, 1}, {});
  ASSERT_TRUE(padded);
  auto result = (*model)->prediction(*inputs({{"audio", MLFeatureValue(*padded)}}));
  ASSERT_TRUE(result);
  auto out = (*result)->featureValue("scaled")->multiArrayValue();
  EXPECT_EQ(out->value(0), 1.0);
  EXPECT_EQ(out->value(2), 3.0);
}

TEST_F(ModelTest, Float16InputsAndOutputs) {
  auto folder = TinyModelBuilder::halfPrecision(dir.path() / "Half.mlmodelc", 3);
  auto model = MLModel::load(folder);
  ASSERT_TRUE(model) << model.error().description;
  // These values and their doubles are exact in half precision (1000 becomes 2000), which is why
  // the checks can compare for equality.
  auto x = filled({1, 3}, MLMultiArrayDataType::float16, {0.5, -1.25, 1000});
  auto result = (*model)->prediction(*inputs({{"x", MLFeatureValue(x)}}));
  ASSERT_TRUE(result) << result.error().description;
  auto y = (*result)->featureValue("y")->multiArrayValue();
  EXPECT_EQ(y->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(y->value(0), 1.0);
  EXPECT_EQ(y->value(1), -2.5);
  EXPECT_EQ(y->value(2), 2000.0);
  // A float32 array given to a float16 input is converted.
  auto wide = filled({1, 3}, MLMultiArrayDataType::float32, {1, 2, 3});
  auto converted = (*model)->prediction(*inputs({{"x", MLFeatureValue(wide)}}));
  ASSERT_TRUE(converted);
  EXPECT_EQ((*converted)->featureValue("y")->multiArrayValue()->value(2), 6.0);
}

TEST_F(ModelTest, StateIsKeptAcrossCalls) {
  auto folder = TinyModelBuilder::accumulator(dir.path() / "State.mlmodelc", 2);
  auto model = MLModel::load(folder);
  ASSERT_TRUE(model) << model.error().description;
  EXPECT_FALSE((*model)->modelDescription().stateDescriptionsByName.empty());
  auto state = (*model)->makeState();
  ASSERT_TRUE(state);
  auto x = filled({1, 2}, MLMultiArrayDataType::float32, {1, 10});
  auto provider = inputs({{"x", MLFeatureValue(x)}});
  // The first call leaves the totals at 1 and 10. The second adds the same input to the same
  // state, so "sum" reads 20 at index 1 and the state's own buffer reads 2 at index 0.
  ASSERT_TRUE((*model)->prediction(*provider, **state));
  auto second = (*model)->prediction(*provider, **state);
  ASSERT_TRUE(second) << second.error().description;
  EXPECT_EQ((*second)->featureValue("sum")->multiArrayValue()->value(1), 20.0);
  EXPECT_EQ((*state)->buffer("total")->value(0), 2.0);
  // A model that declares state refuses a prediction made without one.
  EXPECT_FALSE((*model)->prediction(*provider));
}

TEST_F(ModelTest, RejectsADescriptionThatDoesNotMatchTheArchive) {
  auto folder = TinyModelBuilder::echoScale(dir.path() / "Echo.mlmodelc", 4, 1.0f);
  // Same shape, other name: the archive's input is "audio", so the name alone causes the mismatch,
  // and the error has to mention it.
  ModelDescription renamed = TinyModelBuilder::single({TinyModelBuilder::array("waveform", {1, 4})},
                                                      {TinyModelBuilder::array("scaled", {1, 4})});
  // The stream is a temporary, closed at the end of the statement, so the new text is on disk
  // before load reads it.
  std::ofstream(folder / kDescriptionFileName, std::ios::trunc) << renamed.toJson();
  auto model = MLModel::load(folder);
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().description.find("waveform"), std::string::npos);

  std::ofstream(folder / kDescriptionFileName, std::ios::trunc) << "{not json";
  EXPECT_FALSE(MLModel::load(folder));
  // With the archive gone, a readable description is put back, so that this load does not fail on
  // broken JSON as the one before did.
  fs::remove(folder / kArchiveFileName);
  std::ofstream(folder / kDescriptionFileName, std::ios::trunc)
      << TinyModelBuilder::single({TinyModelBuilder::array("audio", {1, 4})}, {}).toJson();
  EXPECT_FALSE(MLModel::load(folder));
}

TEST_F(ModelTest, StridedOutputsAndBackings) {
  auto folder = TinyModelBuilder::transposed(dir.path() / "T.mlmodelc", 2, 3);
  auto model = MLModel::load(folder);
  ASSERT_TRUE(model);
  auto x = filled({2, 3}, MLMultiArrayDataType::float32, {0, 1, 2, 3, 4, 5});
  auto result = (*model)->prediction(*inputs({{"x", MLFeatureValue(x)}}));
  ASSERT_TRUE(result);
  auto t = (*result)->featureValue("t")->multiArrayValue();
  // The result keeps the transposed strides instead of being packed, so readers must go through
  // value() or the strides, not step through the data pointer.
  EXPECT_FALSE(t->isContiguous());
  // The input rows are 0 1 2 and 3 4 5. Element {2, 1} of the transpose is input {1, 2}, which is
  // 5; linear index 1 is element {0, 1}, hence input {1, 0}, which is 3.
  EXPECT_EQ(t->value({2, 1}), 5.0);
  EXPECT_EQ(t->value(1), 3.0);

  // Three rows of sixteen floats, of which the output uses two each. The -1 fill reveals a write
  // into the padding.
  std::vector<float> memory(3 * 16, -1.0f);
  auto backing = MLMultiArray::wrap(memory.data(), {3, 2}, MLMultiArrayDataType::float32, {16, 1}, {});
  MLPredictionOptions options;
  options.outputBackings["t"] = *backing;
  auto backed = (*model)->prediction(*inputs({{"x", MLFeatureValue(x)}}), options);
  ASSERT_TRUE(backed);
  // The result must hand back the caller's array itself, not an equal copy.
  EXPECT_EQ((*backed)->featureValue("t")->multiArrayValue(), *backing);
  // Row 2, column 1 lies at 2 * 16 + 1 = 33. Index 2, checked next, is the first padding float of
  // row 0 and must be untouched.
  EXPECT_EQ(memory[16 * 2 + 1], 5.0f);
  EXPECT_EQ(memory[2], -1.0f);
  // Six elements as before, but 2 by 3 where the output is 3 by 2: a backing must match in shape,
  // not just in size.
  options.outputBackings["t"] = *MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32);
  EXPECT_FALSE((*model)->prediction(*inputs({{"x", MLFeatureValue(x)}}), options));
}

TEST_F(ModelTest, FunctionsOfOneModelAreSeparateMethods) {
  auto folder = TinyModelBuilder::twoFunctions(dir.path() / "Multi.mlmodelc", 2);
  // Loaded without a function name, the model picks "prefill", as the check below confirms.
  auto prefill = MLModel::load(folder);
  MLModelConfiguration generateConfig;
  generateConfig.functionName = "generate";
  auto generate = MLModel::load(folder, generateConfig);
  ASSERT_TRUE(prefill && generate);
  EXPECT_EQ((*prefill)->functionName(), "prefill");
  auto x = filled({1, 2}, MLMultiArrayDataType::float32, {3, 4});
  auto a = (*prefill)->prediction(*inputs({{"x", MLFeatureValue(x)}}));
  auto b = (*generate)->prediction(*inputs({{"x", MLFeatureValue(x)}}));
  ASSERT_TRUE(a && b);
  // The same 3 gives 4 from one function and 6 from the other, so a mix-up of the two would show.
  EXPECT_EQ((*a)->featureValue("y")->multiArrayValue()->value(0), 4.0);
  EXPECT_EQ((*b)->featureValue("y")->multiArrayValue()->value(0), 6.0);
  // An unknown function name already fails at load, before any prediction.
  generateConfig.functionName = "decode";
  EXPECT_FALSE(MLModel::load(folder, generateConfig));
}

TEST_F(ModelTest, CompileCopiesAValidPackageToTheTemporaryFolder) {
  auto package = TinyModelBuilder::echoScale(dir.path() / "Echo.mlpackage", 2, 1.0f);
  auto compiled = MLModel::compileModel(package);
  ASSERT_TRUE(compiled) << compiled.error().description;
  EXPECT_EQ(compiled->filename(), "Echo.mlmodelc");
  // rfind with position 0 tests for a prefix; what follows it in the folder name is left open.
  EXPECT_EQ(compiled->parent_path().filename().string().rfind("vantrel-compiled-", 0), 0u);
  EXPECT_TRUE(MLModel::load(*compiled));
  // The compiled model sits inside a folder made for it, so the parent is removed, not just the
  // model.
  fs::remove_all(compiled->parent_path());

  // Valid JSON, but an array where a description is an object.
  std::ofstream(package / kDescriptionFileName, std::ios::trunc) << "[]";
  EXPECT_FALSE(MLModel::compileModel(package));
  // After the refusal the fixture's directory still has one entry, the package: no partial copy is
  // left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(ModelTest, BatchStopsWhenCancelled) {
  auto folder = TinyModelBuilder::echoScale(dir.path() / "Echo.mlmodelc", 1, 3.0f);
  auto model = MLModel::load(folder);
  ASSERT_TRUE(model);
  std::vector<std::shared_ptr<MLFeatureProvider>> batch;
  for (double v : {1.0, 2.0}) {
    batch.push_back(inputs({{"audio", MLFeatureValue(filled({1, 1}, MLMultiArrayDataType::float32, {v}))}}));
  }
  CancellationSource source;
  auto results = (*model)->predictions(batch, source.token());
  ASSERT_TRUE(results);
  // Results keep the order of the batch: the second input, 2, times 3 is 6.
  EXPECT_EQ((*results)[1]->featureValue("scaled")->multiArrayValue()->value(0), 6.0);
  source.cancel();
  // Cancellation arrives as an exception, not as a failed result, so callers have to handle both.
  // The cast discards the value that is never returned.
  EXPECT_THROW((void)(*model)->predictions(batch, source.token()), CancellationError);
}

TEST(ComputeUnits, MapToThreadCounts) {
  EXPECT_EQ(threadCountFor(MLComputeUnits::cpuOnly), 1);
  EXPECT_GE(threadCountFor(MLComputeUnits::all), 1);
  EXPECT_LE(threadCountFor(MLComputeUnits::all), 8);
  // A number in the variable sets the count exactly, while text that is no number falls back to a
  // count within the usual bound of 8.
  setenv("VANTREL_ML_THREADS", "3", 1);
  EXPECT_EQ(threadCountFor(MLComputeUnits::cpuAndNeuralEngine), 3);
  setenv("VANTREL_ML_THREADS", "many", 1);
  EXPECT_LE(threadCountFor(MLComputeUnits::cpuAndGPU), 8);
  // The environment belongs to the whole process, so a value left behind would change the counts
  // that later tests see.
  unsetenv("VANTREL_ML_THREADS");
}

// The cores a thread may use bound its predictions' threads, and a caller's limit bounds them
// further; the first `cores` processors of the process's own set stand in for a pinned run.
TEST(ComputeUnits, ThreadsStayWithinTheAffinityAndTheCallersLimit) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  // The allowed processors need not start at 0 or be consecutive: with 4, 6 and 7 allowed, a
  // two-core case must pin to 4 and 6.
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &own)) processors.push_back(cpu);
  }
  struct Case {
    int cores;
    int limit;  // 0: none
    int expected;
  };
  // The smaller of cores and limit wins. In {2, 4, 2} a limit above the core count does not raise
  // it.
  const Case cases[] = {{1, 0, 1}, {2, 0, 2}, {2, 1, 1}, {2, 4, 2}, {3, 2, 2}};
  for (const auto& c : cases) {
    // A machine with fewer processors skips the cases it cannot pin.
    if (c.cores > static_cast<int>(processors.size())) continue;
    int threads = 0;
    int afterLimit = 0;
    // Affinity set with pid 0 applies to the calling thread, so each case pins a thread of its own
    // and the test's thread keeps its full set. A failed ASSERT inside leaves just the lambda; the
    // counts then stay 0 and the checks after join() fail.
    std::thread([&] {
      cpu_set_t pinned;
      CPU_ZERO(&pinned);
      for (int i = 0; i < c.cores; ++i) CPU_SET(processors[static_cast<std::size_t>(i)], &pinned);
      ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
      {
        // The optional lets a case run without a limit, and the enclosing block ends the limit
        // before the second count is taken.
        std::optional<ThreadLimit> limit;
        if (c.limit > 0) limit.emplace(c.limit);
        threads = threadCountFor(MLComputeUnits::all);
      }
      afterLimit = threadCountFor(MLComputeUnits::all);
    }).join();
    EXPECT_EQ(threads, c.expected) << c.cores << " cores, limit " << c.limit;
    EXPECT_EQ(afterLimit, c.cores) << "the limit ends with its scope";
  }
  ThreadLimit one(1);
  EXPECT_EQ(threadCountFor(MLComputeUnits::cpuAndNeuralEngine), 1);
}

// A model's predictions run on the threads the budget gives them, however many the model would
// take, and give them back; a one-core model holds one.
TEST(ComputeUnits, PredictionsRunOnTheThreadsTheirBudgetGives) {
  platform::testing::TemporaryDirectory dir;
  const auto folder = TinyModelBuilder::echoScale(dir.path() / "Echo.mlmodelc", 4, 2.0f);
  MLModelConfiguration oneCore;
  oneCore.computeUnits = MLComputeUnits::cpuOnly;
  auto model = MLModel::load(folder);
  auto single = MLModel::load(folder, oneCore);
  ASSERT_TRUE(model && single);
  const int own = threadCountFor(MLComputeUnits::all);
  // One thread more than the model would take by itself, so that a full-size holder and a
  // one-thread holder fit side by side.
  FixedThreadBudget budget(own + 1);
  {
    // Takes all but one thread. The model asks for `own` but gets the single one left, and the
    // count seen by this thread drops to match.
    const BudgetThreads others(&budget, own);
    const ModelThreads threads(&budget, **model);
    EXPECT_EQ(threads.count(), 1);
    EXPECT_EQ(threadCountFor(MLComputeUnits::all), 1);
  }
  {
    // The earlier holders have returned their threads, so the model gets its full count; the one
    // remaining goes to the cpuOnly model below.
    const ModelThreads threads(&budget, **model);
    EXPECT_EQ(threads.count(), own);
    EXPECT_EQ(threadCountFor(MLComputeUnits::all), own);
    const ModelThreads oneMore(&budget, **single);
    EXPECT_EQ(oneMore.count(), 1);
  }
  EXPECT_EQ(threadCountFor(MLComputeUnits::all), own);
  // Getting all own + 1 threads shows that both blocks gave back what they held.
  const BudgetThreads everything(&budget, own + 1);
  ASSERT_EQ(everything.count(), own + 1);
  CancellationSource source;
  source.cancel();
  // With the budget empty and the token already cancelled, the request ends holding no threads, so
  // callers must be ready for a count of 0.
  const ModelThreads none(&budget, **model, source.token());
  EXPECT_EQ(none.count(), 0);
}

}  // namespace
}  // namespace platform::ml
