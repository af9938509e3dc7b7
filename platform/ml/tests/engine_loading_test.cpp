/*
 * Checks that loading a model is what brings the engine module and libtorch into the process, and
 * that predictions made through that module are right, even while the BLAS server is held. A
 * module that cannot be used must give an error instead. The first test compares the process's
 * mappings before and after MLModel::load, so no model may have been loaded earlier in the same
 * process. The models and the module's path come from macros set by the build.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/ml/ml_model.h"
#include "platform/ml/ml_model_engine.h"
#include "platform/ml/tests/blas_server_hold.h"
#include "platform/testing/support/process_maps.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;

using platform::testing::isMapped;

// This test's program links no libtorch: only the engine module brings it in.
TEST(EngineLoading, TheEngineIsOpenedByTheFirstModelThatNeedsIt) {
  const std::string engineFile = fs::path(OSTREL_ML_TORCH_MODULE_BUILD_PATH).filename();
  // The starting point for the checks below: if either library were mapped already, finding it
  // after the load would prove nothing.
  EXPECT_FALSE(isMapped("libtorch_cpu.so"));
  EXPECT_FALSE(isMapped(engineFile));

  platform::testing::TemporaryDirectory dir;
  auto missing = MLModel::load(dir.path() / "Missing.mlmodelc");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(isMapped(engineFile)) << "a folder that is no model needs no engine";

  auto model = MLModel::load(OSTREL_TINY_ECHO_MODEL);
  ASSERT_TRUE(model) << model.error().description;
  EXPECT_TRUE(isMapped(engineFile));
  EXPECT_TRUE(isMapped("libtorch_cpu.so"));

  auto audio = MLMultiArray::make({1, 3}, MLMultiArrayDataType::float32);
  ASSERT_TRUE(audio);
  // Inputs 1, 2 and 3 differ, so an output in the wrong order or from the wrong element fails.
  for (int i = 0; i < 3; ++i) (*audio)->setValue(i, i + 1);
  MLDictionaryFeatureProvider input({{"audio", MLFeatureValue(*audio)}});
  auto result = (*model)->prediction(input);
  ASSERT_TRUE(result) << result.error().description;
  auto scaled = (*result)->featureValue("scaled")->multiArrayValue();
  ASSERT_TRUE(scaled);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(scaled->value(i), (i + 1) * OSTREL_TINY_ECHO_SCALE);
}

// libtorch comes in with the engine, local to it: its matrix products still run in the calling
// thread's own team beside another product, never waiting for the BLAS's one server for the
// whole process; of two predictions started together at most one starts alone and goes to it.
TEST(EngineLoading, APredictionBesideAnotherFinishesWhileTheBlasServerIsHeld) {
  auto model = MLModel::load(OSTREL_TINY_MATMUL_MODEL);
  ASSERT_TRUE(model) << model.error().description;
  constexpr std::int64_t n = OSTREL_TINY_MATMUL_SIZE;
  auto x = MLMultiArray::make({n, n}, MLMultiArrayDataType::float32);
  ASSERT_TRUE(x);
  // Quarter steps from -1 to 1.5, which float32 holds exactly: i = 1 gives 13 % 11 = 2, and 2 / 4
  // - 1 = -0.5.
  for (std::int64_t i = 0; i < n * n; ++i) (*x)->setValue(i, static_cast<double>((i * 13) % 11) / 4 - 1);
  MLDictionaryFeatureProvider input({{"x", MLFeatureValue(*x)}});

  // One slot for each prediction, written by its own thread; both threads share the model and the
  // input.
  std::optional<Result<std::shared_ptr<MLFeatureProvider>, MLModelError>> results[2];
  std::vector<std::function<void()>> works;
  for (auto& result : results) {
    works.emplace_back([&] {
      ThreadLimit limit(4);
      result = (*model)->prediction(input);
    });
  }
  const auto finished = testing::finishedBesideAHeldBlasServer(works);
  if (!finished) GTEST_SKIP() << "the BLAS here has no shared server";
  // The one that started alone waits for the server, and the other finishes. Both results can be
  // read below, since the helper joins its threads after letting the server go.
  EXPECT_EQ(*finished, 1) << "predictions that finished while the BLAS's server was held";
  for (const auto& result : results) {
    ASSERT_TRUE(result && *result) << (result ? result->error().description : "no result");
    auto y = (**result)->featureValue("y")->multiArrayValue();
    ASSERT_TRUE(y);
    // The model's weight w[p][j] = ((p * n + j) % 7 - 3) / 8.
    for (std::int64_t i = 0; i < n; ++i) {
      for (std::int64_t j = 0; j < n; ++j) {
        double expected = 0;
        // The weight is worked out again from its formula, in double: for p * n + j = 12 it is (5
        // - 3) / 8 = 0.25.
        for (std::int64_t p = 0; p < n; ++p) expected += (*x)->value(i * n + p) * (((p * n + j) % 7) - 3) / 8.0;
        ASSERT_NEAR(y->value(i * n + j), expected, 1e-3) << i << "," << j;
      }
    }
  }
}

// The three modules fail at different stages: finding the file, reading its header, and looking up
// the entry point in a library that did open.
TEST(EngineLoading, AModuleThatCannotBeUsedIsAnErrorWithTheLoadersText) {
  platform::testing::TemporaryDirectory dir;
  const fs::path notELF = dir.path() / "not_elf.so";
  // Longer than an ELF header, so the loader gets as far as rejecting the contents and not the
  // length. The temporary stream closes at the end of the statement, so the bytes are in the file
  // before it is opened.
  std::ofstream(notELF) << std::string(256, 'x');
  struct Case {
    fs::path module;
    std::string loaderText;
  };
  const Case cases[] = {
      {dir.path() / "absent.so", "No such file or directory"},
      {notELF, "invalid ELF header"},
      // A real library, but not an engine.
      {"libm.so.6", "undefined symbol: " + std::string(kEngineEntryPoint)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module.string());
    auto loader = openEngineModule(c.module);
    ASSERT_FALSE(loader);
    // The stages share one error code, so only the description tells them apart; it must name the
    // module as well as carry the loader's text.
    EXPECT_EQ(loader.error().code, MLModelErrorCode::io);
    EXPECT_NE(loader.error().description.find(c.module.string()), std::string::npos) << loader.error().description;
    EXPECT_NE(loader.error().description.find(c.loaderText), std::string::npos) << loader.error().description;
  }
}

}  // namespace
}  // namespace platform::ml
