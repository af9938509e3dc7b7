/*
 * Checks the variational clustering that refines an initial labelling of rho vectors, from its
 * degenerate inputs to the K-means step taken when the speaker count falls outside its limits.
 * Most tests build well separated synthetic rows, run the clustering through a fixture with a
 * constant psi, and look at labels, responsibilities and the objective after each iteration.
 * Captured log lines confirm which path was taken. The last test calls the underlying update
 * directly and compares one iteration with fixed numbers.
 */
#include "vantrel/diarization/vbx_clustering.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/log/log_sinks.h"

namespace vantrel {
namespace {

using Vectors = std::vector<std::vector<double>>;

class VBxClusteringTest : public ::testing::Test {
 protected:
  // Every psi entry is 2.0, so a fallback to ones can be told apart from using the given psi.
  // `dim` sets only the psi length and may differ from the width of the rows on purpose.
  VBxClustering make(size_t dim, int64_t iterations = 20) {
    auto config = OfflineDiarizerConfig::defaultValue();
    config.vbx.maxIterations = iterations;
    return VBxClustering{config, std::vector<double>(dim, 2.0)};
  }

  // Two tight groups far apart, rows alternating between them.
  static Vectors groups(size_t count, size_t dim, int groupCount = 2) {
    // The generator is seeded anew on each call, so equal arguments give identical rows.
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0, 0.1);
    Vectors rows;
    for (size_t i = 0; i < count; ++i) {
      std::vector<double> row(dim);
      for (size_t d = 0; d < dim; ++d) row[d] = noise(rng);
      // Row i is raised along axis i % groupCount: with three groups, row 4 peaks in coordinate 1.
      // This needs a positive groupCount no larger than dim.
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
  // Rows 0 to 35 are labelled by parity, while rows 36 to 39 get the opposite label. Each cluster
  // starts with 18 right and 2 wrong rows, hence the 20 and 20 in the logged histogram.
  for (size_t i = 0; i < 40; ++i) warm[i] = (i % 2 == 0) == (i < 36) ? 0 : 1;
  const auto out = make(8).run(features, warm);
  ASSERT_EQ(out.hardClusters.size(), 1u);
  const auto& labels = out.hardClusters[0];
  // Every row must agree with the first row of its parity, so the four swapped rows have to change
  // cluster.
  for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i], labels[i % 2]) << i;
  EXPECT_NE(labels[0], labels[1]);
  EXPECT_EQ(out.numClusters, 2);
  EXPECT_EQ(out.gamma.size(), 40u);
  EXPECT_NEAR(out.pi[0] + out.pi[1], 1.0, 1e-12);
  ASSERT_FALSE(out.elbos.empty());
  EXPECT_LE(out.elbos.size(), 20u);
  // The objective may not fall from one iteration to the next; the small margin allows for
  // rounding.
  for (size_t i = 1; i < out.elbos.size(); ++i) EXPECT_GE(out.elbos[i], out.elbos[i - 1] - 1e-6);
  EXPECT_TRUE(capture_->contains("VBx warm start clusters: 2 histogram: [0: 20, 1: 20]"));
}

TEST_F(VBxClusteringTest, WarmStartShapes) {
  const auto features = groups(3, 4);
  // Without initial labels all rows share one cluster, and each row belongs to it fully.
  const auto noLabels = make(4).run(features, {});
  EXPECT_EQ(noLabels.numClusters, 1);
  EXPECT_EQ(noLabels.hardClusters[0], (std::vector<int64_t>{0, 0, 0}));
  for (const auto& row : noLabels.gamma) EXPECT_DOUBLE_EQ(row[0], 1.0);

  // Labels 0 and 5 are renumbered to 0 and 1, so gaps create no empty clusters. With zero
  // iterations gamma is still the starting assignment, slightly softened: a row's own cluster
  // holds 0.99909, not 1.
  const auto still = make(4, 0).run(groups(2, 4), {0, 5});
  EXPECT_EQ(still.numClusters, 2);
  EXPECT_TRUE(still.elbos.empty());
  EXPECT_NEAR(still.gamma[0][0], 0.99909, 1e-5);
  EXPECT_NEAR(still.gamma[1][1], 0.99909, 1e-5);
  EXPECT_EQ(still.hardClusters[0], (std::vector<int64_t>{0, 1}));

  EXPECT_EQ(make(4, 1).run(features, {0, 0, 1}).elbos.size(), 1u);
  EXPECT_TRUE(make(4).run({}, {}).gamma.empty());
  // Two rows of width zero give no clusters and a log line, whatever labels come with them.
  EXPECT_EQ(make(4).run({{}, {}}, {0, 1}).numClusters, 0);
  EXPECT_TRUE(capture_->contains("VBx received empty feature vectors"));
}

TEST_F(VBxClusteringTest, PsiOfAnotherLengthFallsBackToOnes) {
  auto vbx = make(3);
  const auto features = groups(6, 4);
  const auto out = vbx.run(features, {0, 1, 0, 1, 0, 1});
  EXPECT_TRUE(capture_->contains("PLDA psi dimension (3) mismatches rho dimension (4); falling back to identity"));
  // Ones of the right length take the ordinary path. Exact equality then shows that the mismatched
  // psi was replaced as a whole, not padded or cut.
  vbx.psi.assign(4, 1.0);
  const auto withOnes = vbx.run(features, {0, 1, 0, 1, 0, 1});
  EXPECT_EQ(out.gamma, withOnes.gamma);
  EXPECT_EQ(out.elbos, withOnes.elbos);
}

TEST_F(VBxClusteringTest, OutOfRangeCountIsReclusteredWithKMeans) {
  const auto features = groups(12, 4, 3);
  const auto embeddings = groups(12, 6, 3);
  // The labels follow the row pattern i % 3, so refinement starts from the true three groups.
  const std::vector<int64_t> labels = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
  const auto vbx = make(4);
  // Three clusters exceed the maximum of 2, so the rows are grouped again into 2, the nearest
  // allowed count, and the count found before is kept in the result.
  const auto adjusted = vbx.refine(features, embeddings, labels, ResolvedSpeakerConstraints{std::nullopt, 1, 2});
  EXPECT_EQ(adjusted.numClusters, 2);
  EXPECT_TRUE(adjusted.wasAdjusted);
  EXPECT_EQ(adjusted.originalClusterCount, 3);
  EXPECT_EQ(adjusted.centroids.size(), 2u);
  EXPECT_EQ(adjusted.hardClusters[0].size(), 12u);
  EXPECT_TRUE(capture_->contains("Speaker count 3 outside bounds [1, 2]; re-clustering to 2"));

  // Three lies within [1, 5], so no second clustering runs and no centroids are returned.
  const auto kept = vbx.refine(features, embeddings, labels, ResolvedSpeakerConstraints{std::nullopt, 1, 5});
  EXPECT_FALSE(kept.wasAdjusted);
  EXPECT_EQ(kept.numClusters, 3);
  EXPECT_TRUE(kept.centroids.empty());

  // Twelve clusters for twelve rows make each row its own centroid. The centroids equal the 6-wide
  // embeddings, not the 4-wide features, which shows which vectors are clustered again.
  const auto everyOne = vbx.refine(features, embeddings, labels, ResolvedSpeakerConstraints{12, 12, 12});
  EXPECT_EQ(everyOne.centroids, embeddings);
  EXPECT_EQ(everyOne.hardClusters[0][11], 11);
}

// One iteration on six rho vectors, three clusters and a given psi, against values computed
// apart from this code (plain double arithmetic from the VBx update equations).
TEST(VBxReferenceTest, OneIterationMatchesIndependentlyComputedValues) {
  const std::vector<double> x = {0.9, -0.2, 0.4, 1.1,  1.0, -0.1, 0.3, 0.8,  -0.7, 0.5, 1.2, -0.3,
                                 -0.9, 0.6, 0.9, -0.1, 0.2, 1.4, -0.8, 0.5,  0.1, 1.1, -1.0, 0.7};
  const std::vector<double> psi = {2.0, 1.5, 0.75, 0.5};
  const std::vector<int64_t> labels = {0, 0, 1, 1, 2, 0};
  // One-hot rows stored one after another: vector 4 with label 2 sets index 4 * 3 + 2 = 14.
  std::vector<double> warmStart(6 * 3, 0.0);
  for (size_t t = 0; t < labels.size(); ++t) warmStart[t * 3 + static_cast<size_t>(labels[t])] = 1.0;
  struct Case {
    double fa, fb;
    std::vector<double> gamma, pi;
    double elbo;
  };
  // gamma holds six rows of three values that each sum to 1, and pi is the mean of each column: in
  // the first case column 0 adds up to about 2.02768, and a sixth of that is 0.337947. The small
  // fa leaves the rows almost even, while fa = 1 lets the data pull them apart, up to 0.80.
  const std::vector<Case> cases = {
      {0.07, 0.8,
       {0.343486157919, 0.328401166366, 0.328112675715, 0.343507657769, 0.327994935732, 0.328497406499,
        0.331999033394, 0.340378926708, 0.327622039899, 0.331466910818, 0.340462276316, 0.328070812866,
        0.338475669312, 0.329823168644, 0.331701162044, 0.338745312967, 0.329648465907, 0.331606221126},
       {0.337946790363, 0.332784823279, 0.329268386358},
       -2.953615788794},
      {1.0, 0.5,
       {0.779400201804, 0.094446838461, 0.126152959734, 0.756115517128, 0.095220355021, 0.148664127851,
        0.113339620857, 0.801575963986, 0.085084415157, 0.122771263100, 0.763459081438, 0.113769655462,
        0.344437822712, 0.086113473348, 0.569448703940, 0.392328965140, 0.075127191534, 0.532543843326},
       {0.418065565124, 0.319323817298, 0.262610617578},
       -33.579695934006},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Fa=" + std::to_string(c.fa) + " Fb=" + std::to_string(c.fb));
    auto result = VBxClustering::vbx(x, 6, 4, psi, warmStart, 3, 1, 1e-4, c.fa, c.fb, 7.0);
    ASSERT_TRUE(result) << result.error().errorDescription();
    // The sizes are asserted first because the loops below index by the expected lengths.
    ASSERT_EQ(result->gamma.size(), c.gamma.size());
    for (size_t i = 0; i < c.gamma.size(); ++i) EXPECT_NEAR(result->gamma[i], c.gamma[i], 1e-5) << i;
    ASSERT_EQ(result->pi.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(result->pi[k], c.pi[k], 1e-5) << k;
    ASSERT_EQ(result->elbos.size(), 1u);
    EXPECT_NEAR(result->elbos[0], c.elbo, 1e-5);
  }
}

}  // namespace
}  // namespace vantrel
