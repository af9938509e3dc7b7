#include "vantrel/diarization/plda_transform.h"

#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "tiny_models.h"

namespace vantrel {
namespace {

std::vector<std::vector<float>> numbered(size_t count) {
  // The 0.5 filling keeps even row 0 from being all zeros, which silenceRefusingModel would
  // reject.
  std::vector<std::vector<float>> embeddings(count, std::vector<float>(256, 0.5f));
  for (size_t i = 0; i < count; ++i) embeddings[i][0] = static_cast<float>(i);
  return embeddings;
}

// Like the stand-in projection, for batches of 32 only, failing on an all-zero input.
std::shared_ptr<platform::ml::MLModel> silenceRefusingModel(const std::filesystem::path& folder) {
  testing::TinyModelBuilder builder;
  // For an all-zero input, beyond is 5 and indexing a one-element tensor with it raises an error;
  // otherwise it is 0. Adding guard * 0.0 makes the result depend on that lookup without changing
  // a value.
  builder.define(R"(
def forward(self, embeddings: Tensor) -> Tensor:
    beyond = int(bool(embeddings.abs().sum() == 0.0)) * 5
    guard = torch.zeros(1)[beyond]
    return embeddings[:, 0:128] * 1.0 + guard * 0.0
)");
  auto input = testing::TinyModelBuilder::array("embeddings", {32, 256});
  builder.description(testing::TinyModelBuilder::single({input}, {testing::TinyModelBuilder::array("rho", {32, 128})}));
  return testing::loadModel(builder.save(folder));
}

class PLDATransformTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(PLDATransformTest, ThirtyThreeEmbeddingsRunAsThirtyTwoAndOneInOrder) {
  // Only batches of 1 and 32 fit the model, so any other grouping fails.
  PLDATransform transform(testing::pldaModel(dir.path() / "Plda.mlmodelc", {1, 32}), {0.5, 0.25});
  auto rows = transform.transform(numbered(33));
  ASSERT_TRUE(rows) << rows.error().localizedDescription();
  ASSERT_EQ(rows->size(), 33u);
  for (size_t i = 0; i < 33; ++i) {
    ASSERT_EQ((*rows)[i].size(), 128u);
    EXPECT_EQ((*rows)[i][0], static_cast<double>(i));
    // Value 127 is the last one kept, and still the filling of the input.
    EXPECT_EQ((*rows)[i][127], 0.5);
  }
  EXPECT_EQ(transform.psi(), (std::vector<double>{0.5, 0.25}));
  // No embeddings is a valid request with an empty result, not an error.
  EXPECT_TRUE(transform.transform({})->empty());
}

TEST_F(PLDATransformTest, GroupsSmallerThanEveryAdmittedBatchArePadded) {
  PLDATransform transform(testing::pldaModel(dir.path() / "Plda.mlmodelc", {8, 32}), {});
  // 1 and 5 are below the smallest admitted batch of 8. 45 leaves 13 after a full batch of 32, so
  // it cannot be split into admitted sizes without padding either.
  for (size_t count : {1u, 5u, 45u}) {
    auto rows = transform.transform(numbered(count));
    ASSERT_TRUE(rows) << count << ": " << rows.error().localizedDescription();
    ASSERT_EQ(rows->size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ((*rows)[i][0], static_cast<double>(i));
  }
  // Nine rows match neither size, and the filler must not show in the result's length.
  auto padded = transform.transformBatch(numbered(9));
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->size(), 9u);
  EXPECT_EQ(transform.binding()->batchSizesText(), "{8, 32}");
}

TEST_F(PLDATransformTest, WrongLengthFailsBeforeAnyPredictionAndWarmupFailureIsLogged) {
  PLDATransform transform(silenceRefusingModel(dir.path() / "Plda.mlmodelc"), {});
  auto embeddings = numbered(100);
  // Row 57 lies beyond the first 32, so a check made group by group would run the model once
  // before finding it.
  embeddings[57].pop_back();
  auto failed = transform.transform(embeddings);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(), "Invalid configuration: Expected 256-dim embeddings, got 255");
  // A warmup would have failed on this model and left a line, so the log also shows that none was
  // tried yet.
  EXPECT_TRUE(sink->messages().empty());

  auto rows = transform.transform(numbered(32));
  ASSERT_TRUE(rows) << rows.error().localizedDescription();
  EXPECT_EQ(rows->size(), 32u);
  int warmupLines = 0;
  for (const auto& message : sink->messages()) {
    if (message.rfind("PLDA warmup skipped due to error: ", 0) == 0) ++warmupLines;
  }
  // The warmup input is all zeros, which this model rejects. The failure is logged once and the
  // real request still succeeds.
  EXPECT_EQ(warmupLines, 1);

  auto single = transform.transformOne(std::vector<float>(3, 1.0f));
  EXPECT_EQ(single.error().localizedDescription(), "Invalid configuration: Expected 256-dim embedding, got 3");
  // transformBatch takes one batch and refuses a 33rd row, where transform would split the input.
  auto big = transform.transformBatch(numbered(33));
  EXPECT_EQ(big.error().localizedDescription(), "Invalid batch size: PldaRho batch size must be <= 32, got 33");
}

TEST(PLDACosineTest, OnlyRhoLengthVectorsCompare) {
  std::vector<double> rho(128, 0.0);
  // A single value of 2 gives 4 / (2 * 2) = 1, so the length of the vector is divided out.
  rho[3] = 2;
  EXPECT_DOUBLE_EQ(PLDATransform::cosineSimilarity(rho, rho), 1.0);
  EXPECT_EQ(PLDATransform::cosineSimilarity(std::vector<double>(256, 1), std::vector<double>(256, 1)), 0);
  // A zero vector has no direction; the result is 0 and not the NaN of 0 / 0.
  EXPECT_EQ(PLDATransform::cosineSimilarity(std::vector<double>(128, 0), std::vector<double>(128, 0)), 0);
}

}  // namespace
}  // namespace vantrel
