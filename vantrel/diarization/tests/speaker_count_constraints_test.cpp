/*
 * Checks how a requested speaker count or range is reduced to limits that suit the number of
 * embeddings, and how K-means then groups points under a given count. The resolution test also
 * reads the log text captured by its fixture, so both the values and the messages are pinned. The
 * clustering tests rely on a seeded generator: equal seeds must give equal labels and centroids,
 * which is why they can compare results exactly.
 */
#include "vantrel/diarization/speaker_count_constraints.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/log/log_sinks.h"
#include "vantrel/diarization/kmeans_clustering.h"

namespace vantrel {
namespace {

using std::nullopt;

class SpeakerCountConstraintsTest : public ::testing::Test {
 protected:
  // Declared before scoped_, which is built from it; members are destroyed in reverse, so the
  // scoped sink goes first.
  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped_{capture_};
};

TEST_F(SpeakerCountConstraintsTest, ResolutionTable) {
  struct Case {
    int64_t n;
    std::optional<int64_t> num, min, max;
    ResolvedSpeakerConstraints expected;
  };
  // Each row gives n, then the requested num, min and max, then the expected num, min and max. A
  // count above n drops to n (4 with n = 2 gives 2), and a count or minimum below 1 rises to 1.
  // When min and max end up equal, the count is fixed too: max = 1 alone gives {1, 1, 1}.
  const Case cases[] = {
      {5, 3, nullopt, nullopt, {3, 3, 3}},
      {2, 4, nullopt, nullopt, {2, 2, 2}},
      {10, nullopt, 4, 2, {2, 2, 2}},
      {10, nullopt, 0, nullopt, {nullopt, 1, 10}},
      {10, nullopt, nullopt, 1, {1, 1, 1}},
      {10, nullopt, -3, 4, {nullopt, 1, 4}},
      {10, 0, nullopt, nullopt, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpeakerCountConstraints::resolve(c.n, c.num, c.min, c.max), c.expected) << c.n;
  }
  EXPECT_TRUE(capture_->contains("minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2"));
  EXPECT_TRUE(capture_->contains("Resolved constraints: numSpeakers=nil, min=1, max=10"));
  EXPECT_TRUE(capture_->contains("Resolved constraints: numSpeakers=3, min=3, max=3"));
}

TEST(SeededGeneratorTest, StepsTheCongruentialStateAndDrawsBelowTheBound) {
  SeededGenerator generator(0);
  // From state 0 the multiplier contributes nothing, so the first value is the increment alone.
  // The second multiplies that and adds the increment again, wrapping modulo 2^64 as unsigned
  // arithmetic does.
  EXPECT_EQ(generator.next(), 1442695040888963407ULL);
  EXPECT_EQ(generator.next(), 1442695040888963407ULL * 6364136223846793005ULL + 1442695040888963407ULL);
  SeededGenerator drawing(42);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(drawing.below(7), 7u);
}

std::vector<std::vector<double>> twoGroups() {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> noise(0, 0.05);
  std::vector<std::vector<double>> points;
  for (int i = 0; i < 20; ++i) {
    // Even points lie near (0, 1, 0) and odd ones near (1, 0, 0). The braces evaluate the three
    // noise calls left to right, so the fixed seed gives each coordinate a settled draw.
    points.push_back({(i % 2 ? 1.0 : 0.0) + noise(rng), (i % 2 ? 0.0 : 1.0) + noise(rng), noise(rng)});
  }
  return points;
}

TEST(KMeansClusteringTest, SeparatesGroupsReproducibly) {
  const auto points = twoGroups();
  const auto first = KMeansClustering::cluster(points, 2, 100, 3);
  const auto again = KMeansClustering::cluster(points, 2, 100, 3);
  EXPECT_EQ(first.labels, again.labels);
  EXPECT_EQ(first.centroids, again.centroids);
  ASSERT_EQ(first.centroids.size(), 2u);
  // Which group gets label 0 is left open; only agreement with the first point of the same parity
  // is required.
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(first.labels[i], first.labels[i % 2]);
  EXPECT_NE(first.labels[0], first.labels[1]);

  // A missing seed has to behave exactly like seed 0.
  const auto unseeded = KMeansClustering::cluster(points, 2, 100, std::nullopt);
  const auto zero = KMeansClustering::cluster(points, 2, 100, 0);
  EXPECT_EQ(unseeded.labels, zero.labels);
  EXPECT_EQ(unseeded.centroids, zero.centroids);
}

TEST(KMeansClusteringTest, DegenerateCounts) {
  const std::vector<std::vector<double>> points = {{3, 4}, {0, 2}, {1, 1}};
  // With as many clusters as points, each point is its own centroid and comes back unscaled: (3,
  // 4) stays (3, 4), not (0.6, 0.8).
  const auto all = KMeansClustering::cluster(points, 3, 100, 0);
  EXPECT_EQ(all.labels, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(all.centroids, points);
  const auto none = KMeansClustering::cluster(points, 0, 100, 0);
  EXPECT_EQ(none.labels, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_TRUE(none.centroids.empty());
  EXPECT_TRUE(KMeansClustering::cluster({}, 2, 100, 0).labels.empty());
  // With no iterations the labels keep their initial zeros, although two starting centroids have
  // already been chosen.
  const auto still = KMeansClustering::cluster(points, 2, 0, 0);
  EXPECT_EQ(still.labels, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(still.centroids.size(), 2u);
}

TEST(KMeansClusteringTest, IdenticalInitialCentroidsGoToTheLowerIndex) {
  const std::vector<std::vector<double>> points = {{1, 0}, {1, 0}, {2, 0}};
  const auto result = KMeansClustering::cluster(points, 2, 1, 0);
  // After normalising every point is (1, 0), so both initial centroids are equal.
  EXPECT_EQ(result.labels, (std::vector<int64_t>{0, 0, 0}));
}

}  // namespace
}  // namespace vantrel
