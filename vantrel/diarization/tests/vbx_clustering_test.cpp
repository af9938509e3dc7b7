#include "vantrel/diarization/vbx_clustering.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/log/log_sinks.h"

namespace vantrel {
namespace {

using Vectors = std::vector<std::vector<double>>;

class VBxClusteringTest : public ::testing::Test {
 protected:
  VBxClustering make(size_t dim, int64_t iterations = 20) {
    auto config = OfflineDiarizerConfig::defaultValue();
    config.vbx.maxIterations = iterations;
    return VBxClustering{config, std::vector<double>(dim, 2.0)};
  }

  // Two tight groups far apart, rows alternating between them.
  static Vectors groups(size_t count, size_t dim, int groupCount = 2) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0, 0.1);
    Vectors rows;
    for (size_t i = 0; i < count; ++i) {
      std::vector<double> row(dim);
      for (size_t d = 0; d < dim; ++d) row[d] = noise(rng);
      row[i % groupCount] += 20.0;
      rows.push_back(row);
    }
    return rows;
  }

  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped_{capture_};
};

TEST_F(VBxClusteringTest, RefinesAWrongWarmStartTowardsTheGroups) {
  const auto features = groups(40, 8);
  std::vector<int64_t> warm(40, 0);
  for (size_t i = 0; i < 40; ++i) warm[i] = (i % 2 == 0) == (i < 36) ? 0 : 1;
  const auto out = make(8).run(features, warm);
  ASSERT_EQ(out.hardClusters.size(), 1u);
  const auto& labels = out.hardClusters[0];
  for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i], labels[i % 2]) << i;
  EXPECT_NE(labels[0], labels[1]);
  EXPECT_EQ(out.numClusters, 2);
  EXPECT_EQ(out.gamma.size(), 40u);
  EXPECT_NEAR(out.pi[0] + out.pi[1], 1.0, 1e-12);
  ASSERT_FALSE(out.elbos.empty());
  EXPECT_LE(out.elbos.size(), 20u);
  for (size_t i = 1; i < out.elbos.size(); ++i) EXPECT_GE(out.elbos[i], out.elbos[i - 1] - 1e-6);
  EXPECT_TRUE(capture_->contains("VBx warm start clusters: 2 histogram: [0: 20, 1: 20]"));
}

TEST_F(VBxClusteringTest, WarmStartShapes) {
  const auto features = groups(3, 4);
  const auto noLabels = make(4).run(features, {});
  EXPECT_EQ(noLabels.numClusters, 1);
  EXPECT_EQ(noLabels.hardClusters[0], (std::vector<int64_t>{0, 0, 0}));
  for (const auto& row : noLabels.gamma) EXPECT_DOUBLE_EQ(row[0], 1.0);

  const auto still = make(4, 0).run(groups(2, 4), {0, 5});
  EXPECT_EQ(still.numClusters, 2);
  EXPECT_TRUE(still.elbos.empty());
  EXPECT_NEAR(still.gamma[0][0], 0.99909, 1e-5);
  EXPECT_NEAR(still.gamma[1][1], 0.99909, 1e-5);
  EXPECT_EQ(still.hardClusters[0], (std::vector<int64_t>{0, 1}));

  EXPECT_EQ(make(4, 1).run(features, {0, 0, 1}).elbos.size(), 1u);
  EXPECT_TRUE(make(4).run({}, {}).gamma.empty());
  EXPECT_EQ(make(4).run({{}, {}}, {0, 1}).numClusters, 0);
  EXPECT_TRUE(capture_->contains("VBx received empty feature vectors"));
}

TEST_F(VBxClusteringTest, PsiOfAnotherLengthFallsBackToOnes) {
  auto vbx = make(3);
  const auto features = groups(6, 4);
  const auto out = vbx.run(features, {0, 1, 0, 1, 0, 1});
  EXPECT_TRUE(capture_->contains("PLDA psi dimension (3) mismatches rho dimension (4); falling back to identity"));
  vbx.psi.assign(4, 1.0);
  const auto withOnes = vbx.run(features, {0, 1, 0, 1, 0, 1});
  EXPECT_EQ(out.gamma, withOnes.gamma);
  EXPECT_EQ(out.elbos, withOnes.elbos);
}

TEST_F(VBxClusteringTest, OutOfRangeCountIsReclusteredWithKMeans) {
  const auto features = groups(12, 4, 3);
  const auto embeddings = groups(12, 6, 3);
  const std::vector<int64_t> labels = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
  const auto vbx = make(4);
  const auto adjusted = vbx.refine(features, embeddings, labels, ResolvedSpeakerConstraints{std::nullopt, 1, 2});
  EXPECT_EQ(adjusted.numClusters, 2);
  EXPECT_TRUE(adjusted.wasAdjusted);
  EXPECT_EQ(adjusted.originalClusterCount, 3);
  EXPECT_EQ(adjusted.centroids.size(), 2u);
  EXPECT_EQ(adjusted.hardClusters[0].size(), 12u);
  EXPECT_TRUE(capture_->contains("Speaker count 3 outside bounds [1, 2]; re-clustering to 2"));

  const auto kept = vbx.refine(features, embeddings, labels, ResolvedSpeakerConstraints{std::nullopt, 1, 5});
  EXPECT_FALSE(kept.wasAdjusted);
  EXPECT_EQ(kept.numClusters, 3);
  EXPECT_TRUE(kept.centroids.empty());

  const auto everyOne = vbx.refine(features, embeddings, labels, ResolvedSpeakerConstraints{12, 12, 12});
  EXPECT_EQ(everyOne.centroids, embeddings);
  EXPECT_EQ(everyOne.hardClusters[0][11], 11);
}

}  // namespace
}  // namespace vantrel
