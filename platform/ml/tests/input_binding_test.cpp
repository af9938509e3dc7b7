/*
 * Checks how the described shape of a model input and the caller's need for each dimension resolve
 * to one shape, and how a number of rows is then split into model calls. The helpers make
 * descriptions with fixed, enumerated or ranged sizes; MLInputBinding::resolve turns one of them
 * and a list of needs into a binding or an error. The bindings are then asked for shapes and batch
 * sizes. No model is loaded, since the description alone decides.
 */
#include "platform/ml/ml_input_binding.h"

#include <gtest/gtest.h>

namespace platform::ml {
namespace {

using Need = MLDimensionNeed;

// A size of -1 leaves that dimension open. The name matters, because the error texts expected
// below quote it.
MLFeatureDescription input(std::vector<std::int64_t> shape) {
  MLFeatureDescription feature;
  feature.name = "audio";
  feature.shape = std::move(shape);
  return feature;
}

// The shape may be left out, and then the enumerated shapes alone give the sizes.
MLFeatureDescription enumerated(std::vector<std::vector<std::int64_t>> shapes, std::vector<std::int64_t> shape = {}) {
  auto feature = input(std::move(shape));
  feature.constraintType = ShapeConstraintType::enumerated;
  feature.enumeratedShapes = std::move(shapes);
  return feature;
}

// One pair of least and greatest size for each dimension; a greatest size of -1 means no upper
// bound. The shape beside it may still give a default, such as 589 within 1 to 1000.
MLFeatureDescription ranged(std::vector<std::pair<std::int64_t, std::int64_t>> ranges, std::vector<std::int64_t> shape) {
  auto feature = input(std::move(shape));
  feature.constraintType = ShapeConstraintType::range;
  feature.sizeRangeForDimension = std::move(ranges);
  return feature;
}

// Collects the size of each model call, not the rows it carries: 10 rows on a fixed batch of 4
// give 4, 4, 4, the last holding 2 real rows. The loop ends only if each step takes at least one
// row.
std::vector<std::int64_t> batchSplit(const MLInputBinding& binding, std::int64_t rows) {
  std::vector<std::int64_t> calls;
  while (rows > 0) {
    const auto step = binding.nextBatch(rows);
    calls.push_back(step.modelRows);
    EXPECT_LE(step.rows, step.modelRows);
    rows -= step.rows;
  }
  return calls;
}

TEST(MLInputBindingTest, DimensionsResolveFromTheDescriptionOnly) {
  struct Case {
    const char* what;
    MLFeatureDescription feature;
    std::vector<Need> needs;
    std::vector<std::int64_t> shape;
  };
  // A nearest need is a wish that gives way to the description: 160 becomes 100 under a range of
  // 16 to 100, and 150 among 100, 150 and 300, being 10 away and not 140. A batch need resolves to
  // the smallest admitted size here, so {1, 589} and {4, 589} give 1.
  const std::vector<Case> cases = {
      {"fixed sizes stay", input({1, 1, 400}), {Need::exactly(1), Need::exactly(1), Need::nearest(160)}, {1, 1, 400}},
      {"flexible and unbounded takes the wish", input({1, 1, -1}), {Need::exactly(1), Need::exactly(1), Need::nearest(160)},
       {1, 1, 160}},
      {"the dimension before a flexible one is not borrowed", input({1, 1600, -1}),
       {Need::exactly(1), Need::modelDefined(), Need::nearest(160)}, {1, 1600, 160}},
      {"a range caps the wish", ranged({{1, 1}, {16, 100}}, {1, -1}), {Need::exactly(1), Need::nearest(160)}, {1, 100}},
      {"a range lifts the wish", ranged({{1, 1}, {200, -1}}, {1, -1}), {Need::exactly(1), Need::nearest(160)}, {1, 200}},
      {"the default shape inside a range", ranged({{1, 1}, {1, 1000}}, {1, 589}), {Need::exactly(1), Need::modelDefined()},
       {1, 589}},
      {"a range of one size", ranged({{1, 1}, {589, 589}}, {1, -1}), {Need::exactly(1), Need::modelDefined()}, {1, 589}},
      {"enumerated shapes agreeing on a size", enumerated({{1, 589}, {4, 589}}), {Need::batch(32), Need::modelDefined()},
       {1, 589}},
      {"nearest among enumerated sizes", enumerated({{1, 100}, {1, 150}, {1, 300}}), {Need::exactly(1), Need::nearest(160)},
       {1, 150}},
      {"no shape at all admits the wishes", input({}), {Need::batch(8), Need::exactly(1), Need::nearest(160)}, {1, 1, 160}},
  };
  for (const auto& c : cases) {
    auto binding = MLInputBinding::resolve(c.feature, c.needs, "Model");
    ASSERT_TRUE(binding) << c.what << ": " << binding.error().description;
    EXPECT_EQ(binding->shape(), c.shape) << c.what;
  }
}

TEST(MLInputBindingTest, SizesTheDescriptionCannotGiveFailNamingTheInput) {
  struct Case {
    MLFeatureDescription feature;
    std::vector<Need> needs;
    std::string message;
  };
  // Named differently from the other inputs, so the expected text shows that the name is taken
  // from the description.
  auto weights = input({1, -1});
  weights.name = "weights";
  // An open dimension fails only when the need leaves the size to the model and there is no
  // default. In the third case both shapes have 320 at dimension 2, and the text lists it once.
  const std::vector<Case> cases = {
      {weights, {Need::exactly(1), Need::modelDefined()},
       "Model Embedding: input weights leaves dimension 1 open (1...any) without a default size; its description must "
       "give the size"},
      {ranged({{1, 1}, {1, 1000}}, {1, -1}), {Need::exactly(1), Need::modelDefined()},
       "Model Embedding: input audio leaves dimension 1 open (1...1000) without a default size; its description must give "
       "the size"},
      {enumerated({{1, 1, 320}, {8, 1, 320}}), {Need::batch(32), Need::exactly(1), Need::exactly(160)},
       "Model Embedding: input audio needs size 160 at dimension 2, but its description admits {320}"},
      {input({1, 160}), {Need::batch(32), Need::exactly(1), Need::exactly(160)},
       "Model Embedding: input audio has 2 dimensions where 3 dimensions are needed"},
      {enumerated({{1, 160}}), {Need::batch(32), Need::exactly(1), Need::exactly(160)},
       "Model Embedding: input audio has no enumerated shape of 3 dimensions"},
  };
  for (const auto& c : cases) {
    auto binding = MLInputBinding::resolve(c.feature, c.needs, "Embedding");
    ASSERT_FALSE(binding) << c.message;
    // The whole text is compared, so a change to the wording has to be made here too.
    EXPECT_EQ(binding.error().description, c.message);
    EXPECT_EQ(binding.error().code, MLModelErrorCode::featureType);
  }
}

TEST(MLInputBindingTest, BatchesUseAdmittedSizesAndPadTheLast) {
  // At most 32 rows in a call; the other two dimensions are fixed by the caller.
  const std::vector<Need> needs = {Need::batch(32), Need::exactly(1), Need::exactly(16)};
  auto sizes = MLInputBinding::resolve(enumerated({{1, 1, 16}, {8, 1, 16}, {32, 1, 16}}), needs, "Segmentation");
  ASSERT_TRUE(sizes);
  // Each call takes the largest admitted size that the remaining rows fill: 45 - 32 = 13, 13 - 8 =
  // 5, then five calls of one row. Nothing is padded, because a size of 1 exists.
  EXPECT_EQ(batchSplit(*sizes, 45), (std::vector<std::int64_t>{32, 8, 1, 1, 1, 1, 1}));
  EXPECT_EQ(sizes->smallestBatch(), 1);
  EXPECT_EQ(sizes->batchSizesText(), "{1, 8, 32}");
  EXPECT_EQ(sizes->shape(8), (std::vector<std::int64_t>{8, 1, 16}));

  auto large = MLInputBinding::resolve(enumerated({{8, 1, 16}, {32, 1, 16}}), needs, "Segmentation");
  ASSERT_TRUE(large);
  // Without a size of 1 the last 5 rows go into a call of 8 with 3 rows of padding.
  EXPECT_EQ(batchSplit(*large, 45), (std::vector<std::int64_t>{32, 8, 8}));
  EXPECT_EQ(large->nextBatch(5).rows, 5);
  // The smallest size that holds all the rows at once: 9 is too many for 8, so 32. Above the
  // largest size the answer is 0.
  EXPECT_EQ(large->batchHolding(9), 32);
  EXPECT_EQ(large->batchHolding(33), 0);

  auto fixed = MLInputBinding::resolve(input({4, 1, 16}), needs, "Segmentation");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(batchSplit(*fixed, 10), (std::vector<std::int64_t>{4, 4, 4}));

  auto flexible = MLInputBinding::resolve(input({-1, 1, 16}), needs, "Segmentation");
  ASSERT_TRUE(flexible);
  // With the batch open, the last call is exactly the 6 rows left, and the limit of 32 comes from
  // the need alone.
  EXPECT_EQ(batchSplit(*flexible, 70), (std::vector<std::int64_t>{32, 32, 6}));
  EXPECT_EQ(flexible->batchSizesText(), "1...any");

  auto range = MLInputBinding::resolve(ranged({{2, 16}, {1, 1}, {16, 16}}, {-1, 1, 16}), needs, "Segmentation");
  ASSERT_TRUE(range);
  // The range cuts the wished 32 down to 16. One row is left after two calls, and it goes into a
  // call of 2, the least size admitted.
  EXPECT_EQ(batchSplit(*range, 33), (std::vector<std::int64_t>{16, 16, 2}));
  // Counts the real row only, not the one added to reach the least size.
  EXPECT_EQ(range->nextBatch(1).rows, 1);
  EXPECT_EQ(range->smallestBatch(), 2);
}

}  // namespace
}  // namespace platform::ml
