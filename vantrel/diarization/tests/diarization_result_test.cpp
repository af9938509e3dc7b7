/*
 * Pins down the value types that carry a diarization result: stage timings, chunk embeddings,
 * speaker segments and errors. The timing tests separate two paths, since construction derives the
 * totals from the stages while decoding from JSON takes the stored totals as they are. The JSON
 * tests start from a valid encoding and damage one key at a time, so each rejection has a single
 * cause.
 */
#include "vantrel/diarization/diarization_result.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "vantrel/diarization/diarizer_config.h"
#include "vantrel/diarization/diarizer_error.h"

namespace vantrel {
namespace {

TEST(PipelineTimingsTest, TotalsSumTheirStages) {
  PipelineTimings timings(1, 2, 3, 4, 5, 6);
  // Inference covers the third to fifth arguments, 3 + 4 + 5 = 12, while processing sums all six
  // to 21.
  EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds, 12);
  EXPECT_DOUBLE_EQ(timings.totalProcessingSeconds, 21);
  auto percentages = timings.stagePercentages();
  ASSERT_EQ(percentages.size(), 6u);
  EXPECT_DOUBLE_EQ(percentages["Post Processing"], 6.0 / 21 * 100);
  EXPECT_DOUBLE_EQ(percentages["Model Compilation"], 1.0 / 21 * 100);
  EXPECT_EQ(timings.bottleneckStage(), "Post Processing");
}

TEST(PipelineTimingsTest, BottleneckPrefersTheEarlierStageAndSkipsNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    PipelineTimings timings;
    const char* bottleneck;
    bool percentagesEmpty;
  };
  // Equal maxima go to the earlier stage. A NaN in a later stage is passed over, but one in the
  // first stage stays the answer, because no later value compares greater than it. Percentages are
  // empty when the total is zero, negative (-3 + 1 = -2) or NaN, though a bottleneck is still
  // named.
  const Case cases[] = {
      {PipelineTimings(0, 0, 0, 0, 0, 0), "Model Compilation", true},
      {PipelineTimings(0, 0, 5, 5, 1, 0), "Segmentation", false},
      {PipelineTimings(0, 1, 0, nan, 0, 0), "Audio Loading", true},
      {PipelineTimings(nan, 1, 9, 0, 0, 0), "Model Compilation", true},
      {PipelineTimings(-3, 1, 0, 0, 0, 0), "Audio Loading", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.timings.bottleneckStage(), c.bottleneck);
    EXPECT_EQ(c.timings.stagePercentages().empty(), c.percentagesEmpty);
  }
}

TEST(PipelineTimingsTest, DecodingKeepsStoredTotalsAndNeedsEveryKey) {
  auto json = PipelineTimings(1, 1, 1, 1, 1, 1).toJson();
  // The six stages add up to 6, so reading back 99.5 shows that decoding does not recompute the
  // total.
  json["totalProcessingSeconds"] = 99.5;
  auto decoded = PipelineTimings::fromJson(json);
  ASSERT_TRUE(decoded);
  EXPECT_DOUBLE_EQ(decoded->totalProcessingSeconds, 99.5);
  EXPECT_DOUBLE_EQ(decoded->totalInferenceSeconds, 3);

  auto missing = json;
  missing.erase("postProcessingSeconds");
  EXPECT_FALSE(PipelineTimings::fromJson(missing));
  auto mistyped = json;
  mistyped["segmentationSeconds"] = "1";
  EXPECT_FALSE(PipelineTimings::fromJson(mistyped));
}

TEST(ChunkEmbeddingTest, RoundTripsAndRejectsMistypedArrays) {
  // These fractions are exact in binary, so the arrays can be compared for strict equality after
  // the round trip.
  ChunkEmbedding chunk{"S2", 7, 1, 14.0, 15.5, {0.25f, -1.5f}, {0.125, 3.0}};
  auto json = chunk.toJson();
  EXPECT_EQ(json.size(), 7u);
  auto decoded = ChunkEmbedding::fromJson(json);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->speakerId, "S2");
  EXPECT_EQ(decoded->chunkIndex, 7);
  EXPECT_EQ(decoded->speakerIndex, 1);
  EXPECT_EQ(decoded->embedding256, chunk.embedding256);
  EXPECT_EQ(decoded->rho128, chunk.rho128);

  auto bad = json;
  // One element of the wrong type rejects the whole object; it is not skipped or turned into zero.
  bad["rho128"] = {1.0, "x"};
  EXPECT_FALSE(ChunkEmbedding::fromJson(bad));
  bad = json;
  bad.erase("embedding256");
  EXPECT_FALSE(ChunkEmbedding::fromJson(bad));
}

TEST(TimedSpeakerSegmentTest, DurationIsNotClampedAndIdsDiffer) {
  // The end lies before the start, so the duration is 1.5 - 2.0 = -0.5 and callers must be ready
  // for negative values.
  TimedSpeakerSegment a("S1", {1, 2}, 2.0f, 1.5f, 0.9f);
  TimedSpeakerSegment b("S1", {1, 2}, 2.0f, 1.5f, 0.9f);
  EXPECT_FLOAT_EQ(a.duration(), -0.5f);
  // Identical arguments still give different ids, so an id cannot be used to detect equal
  // segments.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.size(), 36u);
  // In the 36-character UUID text form, index 14 opens the third group and holds the version
  // digit, here 4 for a random UUID.
  EXPECT_EQ(a.id[14], '4');
}

TEST(DiarizerErrorTest, DescriptionsAndStreamingDefaults) {
  EXPECT_EQ(DiarizerError::processingFailed("").errorDescription(), "Processing failed: ");
  EXPECT_EQ(DiarizerError::of(DiarizerError::Case::memoryAllocationFailed).errorDescription(),
            "Failed to allocate ANE-aligned memory.");
  EXPECT_EQ(DiarizerError::of(DiarizerError::Case::notInitialized).errorDescription(),
            "Diarization system not initialized. Call initialize() first.");
  auto config = DiarizerConfig::defaultConfig();
  EXPECT_EQ(config.numClusters, -1);
  EXPECT_EQ(config.chunkOverlap, 0.0f);
  EXPECT_FALSE(config.debugMode);
}

}  // namespace
}  // namespace vantrel
