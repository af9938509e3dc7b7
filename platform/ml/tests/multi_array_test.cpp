/*
 * Checks MLMultiArray's memory layout and element access, then the dictionary provider that
 * carries such arrays by name. Arrays come either from make, which packs and zeroes its own
 * memory, or from wrap, which lays strides over a caller's buffer. The padded cases inspect that
 * buffer directly, to show that linear indices and copies follow the shape and leave the gaps
 * alone.
 */
#include "platform/ml/ml_multi_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ml/ml_feature_provider.h"

namespace platform::ml {
namespace {

TEST(MLMultiArray, MakeIsContiguousAndZeroFilled) {
  auto array = MLMultiArray::make({2, 3, 4}, MLMultiArrayDataType::float32);
  ASSERT_TRUE(array);
  // Each stride is the product of the sizes after it: 3 * 4 = 12, then 4, then 1.
  EXPECT_EQ((*array)->strides(), (std::vector<std::int64_t>{12, 4, 1}));
  EXPECT_TRUE((*array)->isContiguous());
  EXPECT_EQ((*array)->count(), 24);
  for (std::int64_t i = 0; i < 24; ++i) EXPECT_EQ((*array)->value(i), 0.0);
}

TEST(MLMultiArray, LinearIndexSkipsRowPadding) {
  std::vector<float> memory(2 * 16, -1.0f);
  bool freed = false;
  {
    // Rows of 10 elements start 16 floats apart. Linear index 13 is therefore row 1, column 3,
    // stored at memory[19].
    auto array = MLMultiArray::wrap(memory.data(), {2, 10}, MLMultiArrayDataType::float32, {16, 1},
                                    [&](void*) { freed = true; });
    ASSERT_TRUE(array);
    EXPECT_FALSE((*array)->isContiguous());
    for (std::int64_t i = 0; i < (*array)->count(); ++i) (*array)->setValue(i, static_cast<double>(i));
    EXPECT_EQ((*array)->value({1, 3}), 13.0);
  }
  // The callback runs once the last handle has left the block; the vector itself stays readable
  // for the checks below.
  EXPECT_TRUE(freed);
  EXPECT_EQ(memory[16 + 3], 13.0f);
  for (int pad = 10; pad < 16; ++pad) {
    EXPECT_EQ(memory[pad], -1.0f);
    EXPECT_EQ(memory[16 + pad], -1.0f);
  }
}

TEST(MLMultiArray, Float16StoresBitPatterns) {
  auto array = MLMultiArray::make({3}, MLMultiArrayDataType::float16);
  ASSERT_TRUE(array);
  (*array)->setValue(0, 1.0);
  (*array)->setValue(1, 0.1);
  // Reads the stored halves directly. 0.1 is rounded to 1638/16384, about 0.099976, so reading it
  // back is compared with a tolerance.
  const auto* bits = static_cast<const std::uint16_t*>((*array)->dataPointer());
  EXPECT_EQ(bits[0], 0x3c00);
  EXPECT_EQ(bits[1], 0x2e66);
  EXPECT_NEAR((*array)->value(1), 0.1, 1e-4);
}

TEST(MLMultiArray, CopyElementsFollowsBothLayoutsAndRejectsOtherShapes) {
  std::vector<float> padded(32, 7.0f);
  auto destination = MLMultiArray::wrap(padded.data(), {2, 10}, MLMultiArrayDataType::float32, {16, 1}, {});
  auto source = MLMultiArray::make({2, 10}, MLMultiArrayDataType::float32);
  ASSERT_TRUE(destination && source);
  for (std::int64_t i = 0; i < 20; ++i) (*source)->setValue(i, static_cast<double>(i + 1));
  // The source is packed and the destination padded: source element 10, value 11, lands at
  // padded[16], and padded[12] keeps its 7.
  ASSERT_TRUE((*destination)->copyElements(**source));
  EXPECT_EQ(padded[0], 1.0f);
  EXPECT_EQ(padded[16], 11.0f);
  EXPECT_EQ(padded[12], 7.0f);
  // Also 20 elements, but in one dimension: an equal count is not enough to copy.
  auto other = MLMultiArray::make({20}, MLMultiArrayDataType::float32);
  EXPECT_FALSE((*destination)->copyElements(**other));
}

TEST(MLDictionaryFeatureProvider, RejectsUnknownFeatureTypes) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  auto good = MLDictionaryFeatureProvider::make({{"a", *array}, {"b", 2.5}, {"c", std::int64_t{3}}});
  ASSERT_TRUE(good);
  EXPECT_EQ((*good)->featureNames(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ((*good)->featureValue("c")->int64Value(), 3);
  // An absent name gives an empty result, not an error.
  EXPECT_FALSE((*good)->featureValue("d"));
  auto bad = MLDictionaryFeatureProvider::make({{"text", std::string("no")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, MLModelErrorCode::featureType);
}

}  // namespace
}  // namespace platform::ml
