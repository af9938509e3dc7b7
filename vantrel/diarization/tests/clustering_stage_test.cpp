/*
 * Runs the clustering stage on small synthetic embeddings, then calls its static steps
 * selectCentroids and assign on matrices small enough to check by hand. The run tests build input
 * with timed() and segmentation(), and compare three linked outputs: the centroids, one assignment
 * per input embedding, and a table indexed by chunk and then speaker slot. Log text is part of the
 * checked behaviour, because the tests read the counts of embeddings used from captured lines.
 */
#include "vantrel/diarization/clustering_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/log/log_sinks.h"

namespace vantrel {
namespace {

TimedEmbedding timed(int64_t chunk, int64_t speaker, std::vector<float> embedding) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = speaker;
  e.embedding256 = std::move(embedding);
  // The second vector is the same data widened to double, so it has the embedding's length, and
  // stage(dim) has to be given that same length.
  e.rho128 = std::vector<double>(e.embedding256.begin(), e.embedding256.end());
  return e;
}

SegmentationOutput segmentation(int64_t chunks) {
  SegmentationOutput s;
  s.numChunks = chunks;
  s.numSpeakers = 3;
  return s;
}

class ClusteringStageTest : public ::testing::Test {
 protected:
  ClusteringStage stage(size_t dim) {
    auto config = OfflineDiarizerConfig::defaultValue();
    config.clustering.threshold = 0.7;
    return ClusteringStage{config, std::vector<double>(dim, 1.0)};
  }
  // Must stay declared before scoped_: members are initialised in declaration order, and scoped_
  // is built from this pointer.
  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped_{capture_};
};

TEST_F(ClusteringStageTest, TwoVoicesGiveTwoCentroidsAndAFilledTable) {
  std::mt19937_64 rng(2);
  std::normal_distribution<float> noise(0, 0.05f);
  std::vector<TimedEmbedding> embeddings;
  for (int64_t chunk = 0; chunk < 10; ++chunk) {
    std::vector<float> a = {1 + noise(rng), noise(rng), noise(rng), noise(rng)};
    std::vector<float> b = {noise(rng), 1 + noise(rng), noise(rng), noise(rng)};
    embeddings.push_back(timed(chunk, 0, a));
    // Slot 1 speaks only in even chunks, which gives 10 + 5 embeddings here. The stray one for
    // chunk 42 makes the 16 in the expected log line.
    if (chunk % 2 == 0) embeddings.push_back(timed(chunk, 1, b));
  }
  embeddings.push_back(timed(42, 0, {1, 0, 0, 0}));  // outside the segmentation: no table entry
  const auto outcome = stage(4).run(embeddings, segmentation(10));
  ASSERT_EQ(outcome.centroids.size(), 2u);
  ASSERT_EQ(outcome.assignments.size(), embeddings.size());
  // Cluster numbers are not fixed in advance, so both are read from chunk 0 and the other rows are
  // compared with them.
  const int64_t first = outcome.clusterTable[0][0];
  const int64_t second = outcome.clusterTable[0][1];
  EXPECT_NE(first, second);
  for (int64_t chunk = 0; chunk < 10; ++chunk) {
    EXPECT_EQ(outcome.clusterTable[chunk][0], first);
    // A chunk and slot pair without an embedding holds -2, as slot 1 does in odd chunks and slot 2
    // does throughout.
    EXPECT_EQ(outcome.clusterTable[chunk][1], chunk % 2 == 0 ? second : -2);
    EXPECT_EQ(outcome.clusterTable[chunk][2], -2);
  }
  EXPECT_EQ(outcome.assignments.back(), first);
  EXPECT_TRUE(capture_->contains("Clustering will use 16/16 embeddings (NaN filtered)"));
}

TEST_F(ClusteringStageTest, NonFiniteEmbeddingsAreSetAsideButStillAssigned) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN row is left out of the clustering, hence 2/3, but it still gets a label, so
  // assignments stay parallel to the input.
  const std::vector<TimedEmbedding> embeddings = {timed(0, 0, {1, 0}), timed(1, 0, {nan, 1}),
                                                  timed(2, 0, {0.9f, 0.1f})};
  const auto outcome = stage(2).run(embeddings, segmentation(3));
  EXPECT_TRUE(capture_->contains("Clustering will use 2/3 embeddings (NaN filtered)"));
  EXPECT_EQ(outcome.centroids.size(), 1u);
  EXPECT_EQ(outcome.assignments, (std::vector<int64_t>{0, 0, 0}));

  // With no finite row left, the stage falls back to the whole input and logs 2/2. Infinity counts
  // as non-finite too: otherwise the second row alone would be kept and the line would say 1/2.
  const std::vector<TimedEmbedding> allBad = {timed(0, 0, {nan, 1}), timed(1, 0, {1, INFINITY})};
  const auto fallback = stage(2).run(allBad, segmentation(2));
  EXPECT_TRUE(capture_->contains("Clustering will use 2/2 embeddings (NaN filtered)"));
  EXPECT_EQ(fallback.assignments.size(), 2u);
}

TEST_F(ClusteringStageTest, OneEmbeddingStillRunsVBx) {
  const auto outcome = stage(2).run({timed(0, 2, {0.3f, 0.4f})}, segmentation(1));
  EXPECT_EQ(outcome.assignments, (std::vector<int64_t>{0}));
  ASSERT_EQ(outcome.centroids.size(), 1u);
  // The centroid keeps the input's scale: scaled to unit length, (0.3, 0.4) would give 0.6 here.
  EXPECT_NEAR(outcome.centroids[0][0], 0.3, 1e-6);
  EXPECT_EQ(outcome.clusterTable[0][2], 0);
  EXPECT_TRUE(capture_->contains("VBx warm start clusters: 1 histogram: [0: 1]"));
}

TEST(ClusteringStageCentroidsTest, SelectionRules) {
  const std::vector<std::vector<double>> kept = {{1, 0}, {0, 1}, {1, 1}};
  const std::vector<int64_t> labels = {1, 0, 1};
  VBxOutput adjusted;
  adjusted.wasAdjusted = true;
  // Ready-made centroids on an adjusted result win outright: gamma and pi are filled in but do not
  // change the answer.
  adjusted.centroids = {{5, 5}};
  adjusted.gamma = {{1}, {1}, {1}};
  adjusted.pi = {1};
  EXPECT_EQ(ClusteringStage::selectCentroids(adjusted, kept, labels, kept), adjusted.centroids);

  VBxOutput weighted;
  weighted.wasAdjusted = true;
  // Without ready-made centroids, gamma weights the rows and pi picks the clusters. The 1e-8
  // cluster is dropped; cluster 0 averages rows 0 and 2 into (1, 0.5); cluster 1 has no weight and
  // becomes zeros instead of a division by zero.
  weighted.gamma = {{1, 0, 0}, {0, 0, 0}, {1, 0, 0}};
  weighted.pi = {0.6, 0.4, 1e-8};
  const auto byGamma = ClusteringStage::selectCentroids(weighted, kept, labels, kept);
  EXPECT_EQ(byGamma, (std::vector<std::vector<double>>{{1, 0.5}, {0, 0}}));
  EXPECT_EQ(ClusteringStage::assign({{1, 0}}, byGamma), (std::vector<int64_t>{0}));
  EXPECT_EQ(ClusteringStage::assign({{0, 1}}, {{0, 0}, {1, 0}}), (std::vector<int64_t>{0}));

  VBxOutput tiny = weighted;
  // No cluster survives these priors, NaN included, so the labels decide: label 0 owns row 1, and
  // label 1 averages rows 0 and 2.
  tiny.pi = {1e-7, std::nan(""), 0};
  EXPECT_EQ(ClusteringStage::selectCentroids(tiny, kept, labels, kept),
            (std::vector<std::vector<double>>{{0, 1}, {1, 0.5}}));
  // One label for three rows cannot be matched up, so the result is a single mean over all rows,
  // 2/3 in each column.
  EXPECT_EQ(ClusteringStage::selectCentroids(tiny, kept, {0}, kept),
            (std::vector<std::vector<double>>{{2.0 / 3, 2.0 / 3}}));
}

TEST(ClusteringStageCentroidsTest, EqualScoresGoToTheLowerIndexAndAllNanToZero) {
  EXPECT_EQ(ClusteringStage::assign({{1, 1}}, {{1, 0}, {0, 1}}), (std::vector<int64_t>{0}));
  EXPECT_EQ(ClusteringStage::assign({{1, 0}}, {{0, 1}, {2, 0}}), (std::vector<int64_t>{1}));
  // A NaN score never compares as better, so the index stays at its starting value of 0.
  EXPECT_EQ(ClusteringStage::assign({{std::nan(""), 0}}, {{0, 1}, {2, 0}}), (std::vector<int64_t>{0}));
  // Label 0 comes back even with no centroids, so it is not proof that centroid 0 exists.
  EXPECT_EQ(ClusteringStage::assign({{1, 0}}, {}), (std::vector<int64_t>{0}));
}

}  // namespace
}  // namespace vantrel
