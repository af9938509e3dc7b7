/*
 * Covers the offline diarizer settings: the sizes derived from them, the rules enforced by
 * validate(), and the helpers that build variants. Tests change settings mostly through accessors
 * that return references into the nested groups, so an assignment is seen by the next validate()
 * or stepSize() call. Validation is driven by two tables, one of single changes that must fail
 * with an exact message and one of edge values that must pass.
 */
#include "vantrel/diarization/offline_diarizer_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vantrel {
namespace {

using Config = OfflineDiarizerConfig;
using Case = OfflineDiarizationError::Case;

TEST(OfflineDiarizerConfigTest, DefaultsPassAndDeriveWindowArithmetic) {
  auto config = Config::defaultValue();
  EXPECT_TRUE(config.validate());
  EXPECT_EQ(config.segmentation.chunkSize(), 160000);
  // The default step is 32000 / 160000 = 0.2 of a window, so neighbouring windows overlap by four
  // fifths.
  EXPECT_EQ(config.segmentation.stepSize(), 32000);

  // 1.0 is the inclusive upper limit: windows then follow each other without overlap.
  config.stepRatio() = 1.0;
  EXPECT_TRUE(config.validate());
  EXPECT_EQ(config.segmentation.stepSize(), config.segmentation.chunkSize());

  // At this ratio even a chunk of 160000 samples would give a step of 0.16 samples. The step is
  // held at 1, so advancing by it always makes progress.
  config.stepRatio() = 0.000001;
  config.windowDuration() = 0.5;
  EXPECT_EQ(config.segmentation.stepSize(), 1);
}

// One failing case: a change applied to a default config, with the error kind and the complete
// text it must produce.
struct Rule {
  const char* name;
  // A std::function rather than a plain function pointer, because the NaN row captures a local
  // variable.
  std::function<void(Config&)> change;
  Case kind;
  const char* description;
};

TEST(OfflineDiarizerConfigTest, ValidationTableInOrderWithExactTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The window row also zeroes the batch size yet expects the window message, which fixes the
  // order of those two checks. The NaN row needs a range test that NaN fails; asking only whether
  // the ratio is <= 0 or > 1 would let it through. An offset of 0.6 lies within [0, 1] and is
  // refused only because it exceeds the default onset. The texts also fix number formatting, such
  // as 0.0 for zero and 1.1 for a float.
  const Rule rules[] = {
      {"threshold above sqrt2", [](Config& c) { c.clusteringThreshold() = 1.5; }, Case::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 1.5"},
      {"threshold zero", [](Config& c) { c.clusteringThreshold() = 0; }, Case::invalidConfiguration,
       "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 0.0"},
      {"warm start Fb", [](Config& c) { c.warmStartFb() = 0; }, Case::invalidConfiguration,
       "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
      {"window", [](Config& c) { c.windowDuration() = 0; c.embeddingBatchSize() = 0; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
      {"sample rate", [](Config& c) { c.sampleRate() = 0; }, Case::invalidConfiguration,
       "Invalid configuration: sampleRate must be positive"},
      {"step NaN", [nan](Config& c) { c.stepRatio() = nan; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got nan"},
      {"step above one", [](Config& c) { c.stepRatio() = 1.25; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.25"},
      {"batch zero", [](Config& c) { c.embeddingBatchSize() = 0; }, Case::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be > 0"},
      {"batch 33", [](Config& c) { c.embeddingBatchSize() = 33; }, Case::invalidBatchSize,
       "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
      {"iterations", [](Config& c) { c.maxVBxIterations() = 0; }, Case::invalidConfiguration,
       "Invalid configuration: maxVBxIterations must be > 0, got 0"},
      {"tolerance", [](Config& c) { c.convergenceTolerance() = 0; }, Case::invalidConfiguration,
       "Invalid configuration: convergenceTolerance must be positive"},
      {"min segment", [](Config& c) { c.minSegmentDuration() = -1; }, Case::invalidConfiguration,
       "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
      {"gap", [](Config& c) { c.minGapDuration() = -0.1; }, Case::invalidConfiguration,
       "Invalid configuration: minGapDuration must be >= 0"},
      {"zero vote", [](Config& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, Case::invalidConfiguration,
       "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
      {"duration on", [](Config& c) { c.minDurationOn() = -1; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOn must be >= 0"},
      {"duration off", [](Config& c) { c.minDurationOff() = -1; }, Case::invalidConfiguration,
       "Invalid configuration: segmentation.minDurationOff must be >= 0"},
      {"onset", [](Config& c) { c.speechOnsetThreshold() = 1.1f; }, Case::invalidConfiguration,
       "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.1"},
      {"offset above onset", [](Config& c) { c.speechOffsetThreshold() = 0.6f; }, Case::invalidConfiguration,
       "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
  };
  for (const auto& rule : rules) {
    // A fresh default for each rule keeps earlier changes from causing the failure being checked.
    auto config = Config::defaultValue();
    rule.change(config);
    auto result = config.validate();
    // Asserted rather than expected, since error() may only be read on a failed result. The rule
    // name in the output tells which row broke.
    ASSERT_FALSE(result) << rule.name;
    EXPECT_EQ(result.error().kind, rule.kind) << rule.name;
    EXPECT_EQ(result.error().errorDescription(), rule.description) << rule.name;
  }
}

TEST(OfflineDiarizerConfigTest, BoundaryValuesThatPass) {
  // The threshold here is the double nearest to sqrt(2), so that limit is inclusive, as are 32 for
  // the batch size and onset for the offset. An infinite window passes because the rule asks only
  // for a positive value. A minimum of 5 speakers with a maximum of 2 passes as well, so a valid
  // config does not guarantee min <= max.
  const std::function<void(Config&)> changes[] = {
      [](Config& c) { c.clusteringThreshold() = 1.4142135623730951; },
      [](Config& c) { c.embeddingBatchSize() = 32; },
      [](Config& c) { c.speechOffsetThreshold() = c.speechOnsetThreshold(); },
      [](Config& c) { c.windowDuration() = std::numeric_limits<double>::infinity(); },
      [](Config& c) { c.clustering.minSpeakers = 5; c.clustering.maxSpeakers = 2; },
  };
  for (const auto& change : changes) {
    auto config = Config::defaultValue();
    change(config);
    EXPECT_TRUE(config.validate());
  }
}

TEST(OfflineDiarizerConfigTest, SpeakerCountHelpersAndFlatInitialiser) {
  auto ranged = Config::defaultValue().withSpeakerRange(2, 4);
  EXPECT_EQ(ranged.clustering.minSpeakers, 2);
  // An exact count and a range exclude each other: setting the count clears both bounds, and
  // setting a range clears the count. The bounds are optional, so the checks below look for an
  // absent value, not for zero.
  auto counted = ranged.withSpeakerCount(3);
  EXPECT_EQ(counted.clustering.numSpeakers, 3);
  EXPECT_FALSE(counted.clustering.minSpeakers);
  EXPECT_FALSE(counted.clustering.maxSpeakers);
  EXPECT_FALSE(counted.withSpeakerRange(1, std::nullopt).clustering.numSpeakers);

  // Fields not named in the initialiser keep the defaults of Flat, so the checks after the
  // threshold pin those defaults down.
  auto flat = Config::fromFlat(Config::Flat{.clusteringThreshold = 0.7, .embeddingsPath = std::nullopt});
  EXPECT_DOUBLE_EQ(flat.clustering.threshold, 0.7);
  EXPECT_DOUBLE_EQ(flat.clustering.warmStartFa, 0.07);
  EXPECT_EQ(flat.embedding.batchSize, 32);
  EXPECT_FALSE(flat.zeroVoteReembed.enabled);
  EXPECT_DOUBLE_EQ(flat.zeroVoteReembed.minDurationSeconds, 0.4);
  EXPECT_FALSE(flat.exposeChunkEmbeddings);
  EXPECT_EQ(OfflineDiarizationError::noSpeechDetected().errorDescription(), "No speech detected in audio");
}

}  // namespace
}  // namespace vantrel
