/*
 * Checks the memory helpers used around model calls: padded arrays, copies, views, buffer pools,
 * array caches and feature providers, along with the default model paths. Much of the arithmetic
 * rests on one rule: a float32 row is padded to a multiple of 16 elements, which is 64 bytes.
 * Values are read by logical index where the padding should not matter, and through the raw
 * pointer where the test must see the padding itself. Each test builds its own arrays and caches,
 * so the tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/models/ane_memory.h"
#include "vantrel/shared/models/ml_array_cache.h"

namespace vantrel {
namespace {

using Shape = std::vector<std::int64_t>;
constexpr auto f32 = MLMultiArrayDataType::float32;

TEST(ANEMemoryUtils, StridesPadRowsAndAllocationsAreAligned) {
  // The row of 10 is rounded up to 16, and three such rows make the outer stride 3 * 16 = 48. In
  // the next case 32 is already a multiple of 16 and stays as it is.
  EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({1, 3, 10}), (Shape{48, 16, 1}));
  EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({2, 32}), (Shape{32, 1}));
  EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides({7}), (Shape{1}));
  EXPECT_TRUE(ANEMemoryUtils::calculateOptimalStrides({}).empty());
  auto array = ANEMemoryUtils::createAlignedArray({1, 3, 10}, f32, true);
  ASSERT_TRUE(array);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>((*array)->dataPointer()) % 64, 0u);
  EXPECT_EQ((*array)->strides(), (Shape{48, 16, 1}));
  // The span ends at the last real element, so the final row adds 10 and not 16: 42 in all.
  EXPECT_EQ((*array)->storageSpan(), 2 * 16 + 10);
  // The element count would overflow 64 bits. It has to be refused, because a wrapped count could
  // lead to a far too small allocation.
  EXPECT_FALSE(ANEMemoryUtils::createAlignedArray({INT64_MAX / 2, 4}, f32, false));
}

TEST(ANEMemoryUtils, CopyFollowsBothLayoutsAndViewsStayInBounds) {
  auto padded = *ANEMemoryUtils::createAlignedArray({2, 10}, f32, true);
  auto dense = *platform::ml::MLMultiArray::make({2, 10}, f32);
  auto* raw = static_cast<float*>(padded->dataPointer());
  // Slots 10 to 15 are the padding of the first row. The marker shows whether a copy writes there.
  for (int i = 10; i < 16; ++i) raw[i] = -7;
  for (std::int64_t i = 0; i < 20; ++i) dense->setValue(i, static_cast<double>(i));
  ASSERT_TRUE(ANEMemoryUtils::copyMultiArray(dense, padded));
  // Logical element 10 opens the second row, which starts at slot 16 of the padded storage.
  EXPECT_EQ(raw[16], 10.0f);
  EXPECT_EQ(raw[12], -7.0f);
  // Both arrays hold 20 elements, but the shapes differ, and that is enough to refuse the copy.
  EXPECT_FALSE(ANEMemoryUtils::copyMultiArray(dense, *platform::ml::MLMultiArray::make({20}, f32)));

  // The offset counts storage slots, not logical elements, so 16 lands on the second row and its
  // first value is 10.
  auto view = ANEMemoryUtils::createView(padded, 16, {10});
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)->value(0), 10.0);
  // 20 + 16 = 36 runs past the two padded rows, which have 32 slots.
  EXPECT_FALSE(ANEMemoryUtils::createView(padded, 20, {16}));

  auto half = ANEMemoryUtils::convertToFloat16(padded);
  ASSERT_TRUE(half);
  // Row 1, column 9 is logical element 1 * 10 + 9 = 19.
  EXPECT_EQ((*half)->value({1, 9}), 19.0);
  EXPECT_FALSE(ANEMemoryUtils::convertToFloat16(*half));
}


TEST(ANEMemoryOptimizer, PoolCopyAndViews) {
  ANEMemoryOptimizer optimizer;
  auto first = *optimizer.getPooledBuffer("k", {4}, f32);
  first->setValue(0, 3.0);
  auto again = *optimizer.getPooledBuffer("k", {4}, f32);
  EXPECT_EQ(again, first);
  // A pooled buffer comes back with its old contents, so callers must not expect zeros on reuse.
  EXPECT_EQ(again->value(0), 3.0);
  // The same key with another shape gets a new, zeroed buffer.
  auto other = *optimizer.getPooledBuffer("k", {5}, f32);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->value(0), 0.0);

  auto destination = *optimizer.createAlignedArray({8}, f32);
  for (std::int64_t i = 0; i < 8; ++i) destination->setValue(i, 9.0);
  // Five values go to indices 2 to 6. Index 1, before the offset, keeps its 9, and index 7, after
  // the data, is cleared.
  optimizer.optimizedCopy({1, 2, 3, 4, 5}, destination, 2, true);
  EXPECT_EQ(destination->value(1), 9.0);
  EXPECT_EQ(destination->value(2), 1.0);
  EXPECT_EQ(destination->value(6), 5.0);
  EXPECT_EQ(destination->value(7), 0.0);
  auto half = *optimizer.createAlignedArray({8}, MLMultiArrayDataType::float16);
  optimizer.optimizedCopy({1, 2}, half, 0, true);
  EXPECT_EQ(half->value(0), 0.0);

  auto source = *optimizer.createAlignedArray({2, 8}, f32);
  // The source has 16 logical elements: 8 + 8 just fits, while 9 + 8 = 17 does not.
  EXPECT_TRUE(optimizer.createArrayView(source, {1, 8}, 8));
  EXPECT_EQ(optimizer.createArrayView(source, {1, 8}, 9).error(), ANEMemoryOptimizer::Error::invalidArrayBounds);
}

TEST(FeatureProviders, ChainingAndBatches) {
  auto a = *platform::ml::MLMultiArray::make({1}, f32);
  ZeroCopyFeatureProvider output({{"segments", MLFeatureValue(a)}});
  EXPECT_FALSE(ZeroCopyFeatureProvider::chained(output, "missing", "x"));
  auto chained = ZeroCopyDiarizerFeatureProvider::chained(output, "segments", "input",
                                                          {{"input", MLFeatureValue::fromDouble(1)}, {"mask", MLFeatureValue(a)}});
  ASSERT_TRUE(chained);
  // The chained output takes the place of the value the caller supplied under the same name, so
  // two names remain.
  EXPECT_EQ(chained->featureValue("input")->multiArrayValue(), a);
  EXPECT_EQ(chained->featureNames().size(), 2u);
  // Three and two inputs are paired up to the shorter list.
  EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::batchProviders({a, a, a}, {a, a}).size(), 2u);
}

TEST(MLArrayCache, ReuseOrderCapacityAndPrewarm) {
  MLArrayCache cache;
  auto array = *cache.getArray({2, 3}, f32);
  array->setValue(4, 5.0);
  cache.returnArray(array);
  auto back = *cache.getArray({2, 3}, f32);
  EXPECT_EQ(back, array);
  // A reused array is the same object but zeroed, unlike a buffer from the optimizer's pool.
  EXPECT_EQ(back->value(4), 0.0);
  auto second = *cache.getArray({2, 3}, f32);
  cache.returnArray(back);
  cache.returnArray(second);
  // The array returned last is handed out first.
  EXPECT_EQ(*cache.getArray({2, 3}, f32), second);

  MLArrayCache capped;
  capped.prewarm({{{1}, f32}, {{2}, f32}, {{3}, f32}});
  // Prewarming has put 5 arrays in the bucket, and 28 more bring it to 33. The one returned after
  // that is dropped.
  for (int i = 0; i < 28; ++i) capped.returnArray(*ANEMemoryUtils::createAlignedArray({1}, f32, true));
  EXPECT_EQ(capped.bucketSize({{1}, f32}), 33u);
  capped.returnArray(*ANEMemoryUtils::createAlignedArray({1}, f32, true));
  EXPECT_EQ(capped.bucketSize({{1}, f32}), 33u);

  MLArrayCache warm;
  for (int i = 0; i < 10; ++i) warm.returnArray(*ANEMemoryUtils::createAlignedArray({4}, f32, true));
  // Prewarming also trims: ten stored arrays shrink to five. The sizes expected below fit the
  // smaller of 5 and 100 divided by the number of shapes: 30 shapes give 3, and 101 give 0.
  warm.prewarm({{{4}, f32}});
  EXPECT_EQ(warm.bucketSize({{4}, f32}), 5u);
  std::vector<std::pair<Shape, MLMultiArrayDataType>> many;
  for (int i = 1; i <= 30; ++i) many.push_back({{i}, f32});
  warm.prewarm(many);
  EXPECT_EQ(warm.bucketSize({{4}, f32}), 3u);
  many.clear();
  for (int i = 1; i <= 101; ++i) many.push_back({{i}, f32});
  warm.prewarm(many);
  EXPECT_EQ(warm.bucketSize({{4}, f32}), 0u);
}

TEST(Fill, WritesEveryLogicalElementAndLeavesPaddingAlone) {
  auto padded = *ANEMemoryUtils::createAlignedArray({2, 10}, f32, true);
  auto* raw = static_cast<float*>(padded->dataPointer());
  // Marks all 32 slots of the two padded rows, so that a later read of slot 12 shows whether fill
  // touched the padding.
  for (int i = 0; i < 32; ++i) raw[i] = -1;
  fill(*padded, 0.0);
  for (std::int64_t i = 0; i < padded->count(); ++i) EXPECT_EQ(padded->value(i), 0.0) << i;
  EXPECT_EQ(raw[12], -1.0f);
  auto ints = *ANEMemoryUtils::createAlignedArray({3}, MLMultiArrayDataType::int32, true);
  fill(*ints, 2.7);
  // Conversion to int32 cuts off the fraction, so 2.7 is stored as 2.
  EXPECT_EQ(ints->value(2), 2.0);
  auto half = *ANEMemoryUtils::createAlignedArray({3}, MLMultiArrayDataType::float16, true);
  fill(*half, 1.0);
  EXPECT_EQ(half->value(0), 0.0);
}

TEST(MLModelConfigurationUtils, DefaultsAndModelsDirectory) {
  EXPECT_TRUE(MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuOnly).allowLowPrecisionAccumulationOnGPU);
  const auto base = MLModelConfigurationUtils::defaultModelsDirectory();
  EXPECT_EQ(base.filename(), "Models");
  EXPECT_EQ(base.parent_path().filename(), "Vantrel");
  // A repository can map to a nested folder, with one level for the family and one for the
  // variant.
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou160), base / "parakeet-eou-streaming" / "160ms");
}

}  // namespace
}  // namespace vantrel
