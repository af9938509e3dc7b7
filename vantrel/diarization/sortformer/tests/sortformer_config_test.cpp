/*
 * Checks the numbers a streaming Sortformer configuration settles on, and the texts its errors
 * produce. One test feeds out-of-range sizes to the factory and reads back the clamped values.
 * Another walks a table of presets, comparing stored sizes with the mel frame counts computed from
 * them and with the per-variant lookup, then tests which configurations may share a model. No
 * model or audio is needed.
 */
#include <gtest/gtest.h>

#include "vantrel/diarization/sortformer/sortformer_error.h"
#include "vantrel/shared/models/sortformer_config.h"

namespace vantrel {
namespace {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

// Fixes the left context at 1 and the right context at 7, so that a test varies just the sizes
// that clamping links together.
SortformerConfig made(std::int64_t chunkLen, std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t period,
                      std::int64_t silence = 3) {
  return SortformerConfig::make(std::nullopt, ModelPrecision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen, period, silence);
}

TEST(SortformerConfigTest, ConstructionClamps) {
  EXPECT_EQ(made(0, 40, 188, 31).chunkLen, 1);
  // The lower bound agrees with 4 speakers x (3 silence frames + 1) = 16, so a cache of 10 is
  // raised.
  EXPECT_EQ(made(6, 40, 10, 31).spkcacheLen, 16);
  // The update period is held between the chunk length and FIFO plus chunk: 100 falls to 40 + 6 =
  // 46, and 2 rises to 6.
  EXPECT_EQ(made(6, 40, 188, 100).spkcacheUpdatePeriod, 46);
  EXPECT_EQ(made(6, 40, 188, 2).spkcacheUpdatePeriod, 6);
  const auto config = made(6, 40, 188, 31);
  EXPECT_EQ(config.numSpeakers, 4);
  EXPECT_EQ(config.preEncoderDims, 512);
  EXPECT_EQ(config.subsamplingFactor, 8);
  EXPECT_EQ(config.maxIndex, 99999);
  // Later assignments are stored as they are.
  auto changed = config;
  changed.chunkLen = 0;
  EXPECT_EQ(changed.chunkLen, 0);
}

TEST(SortformerConfigTest, Presets) {
  struct Row {
    SortformerConfig config;
    Variant variant;
    std::int64_t chunkLen, rightContext, fifoLen, period, melWithContext, melCore;
  };
  // The last two columns follow from the sizes at 8 mel frames per model frame. For the fast
  // preset, (1 + 6 + 7) x 8 = 112 with context and 6 x 8 = 48 for the core; for high context, (1 +
  // 340 + 40) x 8 = 3048 and 340 x 8 = 2720.
  const Row rows[] = {
      {SortformerConfig::defaultConfig(), Variant::fastV2_1, 6, 7, 40, 31, 112, 48},
      {SortformerConfig::fastV2(), Variant::fastV2, 6, 7, 40, 31, 112, 48},
      {SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 7, 40, 31, 112, 48},
      {SortformerConfig::balancedV2(), Variant::balancedV2, 6, 7, 188, 144, 112, 48},
      {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 7, 188, 144, 112, 48},
      {SortformerConfig::highContextV2(), Variant::highContextV2, 340, 40, 40, 340, 3048, 2720},
      {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 40, 40, 340, 3048, 2720},
      {SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 25, 7, 40, 31, 264, 200},
  };
  for (const auto& row : rows) {
    const auto& c = row.config;
    EXPECT_EQ(c.modelVariant, row.variant);
    EXPECT_EQ(c.chunkLen, row.chunkLen);
    EXPECT_EQ(c.chunkLeftContext, 1);
    EXPECT_EQ(c.chunkRightContext, row.rightContext);
    EXPECT_EQ(c.fifoLen, row.fifoLen);
    EXPECT_EQ(c.spkcacheUpdatePeriod, row.period);
    EXPECT_EQ(c.chunkMelFrames(), row.melWithContext);
    EXPECT_EQ(c.coreChunkMelFrames(), row.melCore);
    EXPECT_EQ(c.spkcacheLen, 188);
    EXPECT_EQ(c.spkcacheSilFramesPerSpk, 3);
    EXPECT_FLOAT_EQ(c.frameDurationSeconds(), 0.08f);
    EXPECT_FLOAT_EQ(c.silenceThreshold, 0.2f);
    EXPECT_FLOAT_EQ(c.minPosScoresRate, 0.5f);
    EXPECT_EQ(c.precision, ModelPrecision::fp16);
    EXPECT_EQ(ModelNames::Sortformer::config(row.variant).chunkLen, row.chunkLen);
  }
  EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
  EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
  auto shifted = SortformerConfig::fastV2();
  // Contexts of 3 + 5 give the same total as 1 + 7, so the chunk's input shape stays 112 frames
  // and the configurations remain compatible although their split differs.
  shifted.chunkLeftContext = 3;
  shifted.chunkRightContext = 5;
  EXPECT_TRUE(shifted.isCompatible(SortformerConfig::fastV2()));
  EXPECT_TRUE(ModelNames::Sortformer::isCompatible(Variant::efficientV2_1, SortformerConfig::efficientV2_1()));
  EXPECT_EQ(SortformerConfig::efficientV2_1().modelFileName(), "v3/fp16/SortformerEfficient_v2.1.mlmodelc");
}

TEST(SortformerErrorTest, Descriptions) {
  using Case = SortformerError::Case;
  EXPECT_EQ(SortformerError::of(Case::insufficientPredsLength, "12 > 10").errorDescription(),
            "Insufficient preds length: 12 > 10");
  // A missing detail still leaves the colon and the trailing space in the text.
  EXPECT_EQ(SortformerError::of(Case::insufficientPredsLength).errorDescription(), "Insufficient preds length: ");
  EXPECT_EQ(SortformerError::of(Case::notInitialized).errorDescription(),
            "Sortformer diarizer not initialized. Call initialize() first.");
  EXPECT_EQ(SortformerError::of(Case::invalidAudioData).errorDescription(), "Invalid audio data provided.");
  EXPECT_EQ(SortformerError::of(Case::modelLoadFailed, "x").errorDescription(), "Failed to load Sortformer model: x");
}

}  // namespace
}  // namespace vantrel
