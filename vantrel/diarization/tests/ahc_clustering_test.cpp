/*
 * Checks centroid linkage and the clustering built on it. Two slow reference versions give the
 * expected merge rows: one by brute force, compared with a tolerance on the heights, the other by
 * the same steps as the kernels, compared bit for bit. A row is smaller node, larger node, height
 * and point count; points are nodes 0 to n - 1 and each merge makes the next number. The later
 * tests cover AHCClustering, which turns a cosine threshold into a cut distance and the merge rows
 * into labels.
 */
#include "vantrel/diarization/ahc_clustering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "platform/log/log_sinks.h"
#include "vantrel/diarization/centroid_linkage.h"

namespace vantrel {
namespace {

using Points = std::vector<std::vector<double>>;

// Plain O(n^3) centroid linkage: merge the globally closest pair of active clusters.
std::vector<double> referenceLinkage(const Points& points) {
  const size_t n = points.size();
  std::map<size_t, std::pair<std::vector<double>, double>> active;
  for (size_t i = 0; i < n; ++i) active[i] = {points[i], 1.0};
  std::vector<double> rows;
  // n points need n - 1 merges, so the new nodes run from n to 2n - 2.
  for (size_t k = n; k < 2 * n - 1; ++k) {
    double best = std::numeric_limits<double>::infinity();
    size_t a = 0, b = 0;
    for (auto i = active.begin(); i != active.end(); ++i) {
      for (auto j = std::next(i); j != active.end(); ++j) {
        double d = 0;
        for (size_t c = 0; c < i->second.first.size(); ++c) {
          const double diff = i->second.first[c] - j->second.first[c];
          d += diff * diff;
        }
        // The strict comparison keeps the first of equally near pairs, and the map visits node
        // numbers in rising order, so ties go to the lowest numbers.
        if (d < best) {
          best = d;
          a = i->first;
          b = j->first;
        }
      }
    }
    // Copies, not references: both entries are erased before the new node is stored.
    const auto [ca, na] = active[a];
    const auto [cb, nb] = active[b];
    std::vector<double> merged(ca.size());
    // Weighting by point count makes the result the mean of all points in the cluster, not the
    // mean of two centroids.
    for (size_t c = 0; c < ca.size(); ++c) merged[c] = (ca[c] * na + cb[c] * nb) / (na + nb);
    active.erase(a);
    active.erase(b);
    active[k] = {merged, na + nb};
    rows.insert(rows.end(), {double(std::min(a, b)), double(std::max(a, b)), std::sqrt(best), na + nb});
  }
  return rows;
}

// The generic algorithm in its plainest form: every distance measured exactly (coordinate by
// coordinate, one fused multiply-add each), nearest neighbours of lower number found by full
// scans, and a heap of their bounds with the kernels' sift rules, so that the merges, the
// heights and the choice among equal distances must come out bit for bit.
std::vector<double> genericLinkage(const std::vector<double>& data, size_t n, size_t dim) {
  const size_t nodes = 2 * n - 1;
  std::vector<std::vector<double>> point(nodes);
  for (size_t i = 0; i < n; ++i) point[i].assign(data.begin() + i * dim, data.begin() + (i + 1) * dim);
  std::vector<double> size(nodes, 1.0), bound(nodes);
  std::vector<size_t> nearest(nodes), heap, slotOf(nodes);
  std::vector<bool> active(nodes, false);
  std::fill_n(active.begin(), n, true);
  // Looks at lower numbers alone, so each pair belongs to its higher node and the lowest active
  // node has no neighbour to offer. Strict comparison gives ties to the lowest number. Distances
  // stay squared until a row is written.
  auto findNearest = [&](size_t i) {
    bool found = false;
    for (size_t j = 0; j < i; ++j) {
      if (!active[j]) continue;
      double d = 0;
      for (size_t c = 0; c < dim; ++c) d = std::fma(point[i][c] - point[j][c], point[i][c] - point[j][c], d);
      if (!found || d < bound[i]) {
        bound[i] = d;
        nearest[i] = j;
        found = true;
      }
    }
  };
  auto key = [&](size_t s) { return bound[heap[s]]; };
  auto swapSlots = [&](size_t s, size_t t) {
    std::swap(heap[s], heap[t]);
    slotOf[heap[s]] = s;
    slotOf[heap[t]] = t;
  };
  auto siftDown = [&](size_t s) {
    for (size_t l; (l = 2 * s + 1) < heap.size();) {
      size_t next = l;
      // The left child is not smaller, but the right one still may be. Equal keys do not swap, a
      // rule that decides which of several equal distances is merged first.
      if (key(l) >= key(s)) {
        if (l + 1 >= heap.size() || key(l + 1) >= key(s)) break;
        next = l + 1;
      } else if (l + 1 < heap.size() && key(l + 1) < key(l)) {
        next = l + 1;
      }
      swapSlots(s, next);
      s = next;
    }
  };
  auto siftUp = [&](size_t s) {
    for (; s > 0 && key(s) < key((s - 1) / 2); s = (s - 1) / 2) swapSlots(s, (s - 1) / 2);
  };
  // Puts a node into a slot that held another key: a smaller or equal bound can only need to rise,
  // a larger one only to sink.
  auto moveInto = [&](size_t s, size_t node, double oldKey) {
    heap[s] = node;
    slotOf[node] = s;
    bound[node] <= oldKey ? siftUp(s) : siftDown(s);
  };
  // Node 0 has no lower neighbour and stays out of the heap, which holds every active node but the
  // lowest.
  for (size_t i = 1; i < n; ++i) {
    findNearest(i);
    slotOf[i] = heap.size();
    heap.push_back(i);
  }
  for (size_t s = heap.size() / 2; s-- > 0;) siftDown(s);
  std::vector<double> rows;
  for (size_t k = n; k < nodes; ++k) {
    size_t a = heap[0];
    // The nearest neighbour may have been merged away. The old bound is then still a lower bound,
    // since a's candidates can only disappear: new nodes have higher numbers. So a is searched
    // again and sinks if its distance grew, until the top is up to date.
    while (!active[nearest[a]]) {
      findNearest(a);
      siftDown(slotOf[a]);
      a = heap[0];
    }
    const size_t b = nearest[a];
    active[a] = active[b] = false;
    rows.insert(rows.end(), {double(std::min(a, b)), double(std::max(a, b)), std::sqrt(bound[a]), size[a] + size[b]});
    // The last merge leaves a single node with nothing to search for.
    if (k == nodes - 1) break;
    point[k].resize(dim);
    // a is the node from the heap and b its lower neighbour. Just the product with a is fused, so
    // swapping the two could change the last bit of the centroid.
    for (size_t c = 0; c < dim; ++c) point[k][c] = std::fma(point[a][c], size[a], point[b][c] * size[b]) / (size[a] + size[b]);
    size[k] = size[a] + size[b];
    active[k] = true;
    findNearest(k);
    // The heap loses the larger of b and the lowest active node; k takes a's slot.
    const size_t lowest = size_t(std::find(active.begin(), active.end(), true) - active.begin());
    // With nodes 0 to 3, merging 1 with 0 makes 2 the lowest active node, so 2 leaves the heap and
    // 3 and 4 remain. Merging 3 with 1 instead leaves 0 lowest, so 1 leaves and 2 and 4 remain.
    const size_t gone = std::max(b, lowest);
    const size_t last = heap.back();
    heap.pop_back();
    // If the departing node was the last in the heap, the pop has already removed it.
    if (last != gone) moveInto(slotOf[gone], last, bound[gone]);
    // a has kept its place until now, and the move above may have shifted it, so its slot must be
    // read after that move.
    moveInto(slotOf[a], k, bound[a]);
  }
  return rows;
}

std::vector<double> flat(const Points& points) {
  std::vector<double> data;
  for (const auto& p : points) data.insert(data.end(), p.begin(), p.end());
  return data;
}

Points randomPoints(std::mt19937_64& rng, size_t n, size_t dim) {
  std::normal_distribution<double> normal;
  Points points(n, std::vector<double>(dim));
  for (auto& p : points) {
    for (auto& v : p) v = normal(rng);
  }
  return points;
}

// A few tight groups, as speaker embeddings are, so that the pivots of the vector kernel prune.
Points groupedPoints(std::mt19937_64& rng, size_t n, size_t dim, size_t groups) {
  std::normal_distribution<double> normal;
  const Points centres = randomPoints(rng, groups, dim);
  Points points(n, std::vector<double>(dim));
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < dim; ++c) points[i][c] = 4 * centres[(i * 7) % groups][c] + normal(rng);
  }
  return points;
}

void expectBruteForceMerges(const Points& points, size_t budget) {
  const size_t n = points.size();
  const size_t dim = points.front().size();
  const auto data = flat(points);
  // Filled with -1, which no valid row contains, so an unwritten row shows up.
  std::vector<double> out(4 * (n - 1), -1);
  CentroidLinkageKernel used{};
  ASSERT_EQ(centroidLinkageCluster(data.data(), n, dim, out.data(), out.size(), budget, &used), 0u);
  EXPECT_EQ(used, budget == 0 ? CentroidLinkageKernel::vectors : CentroidLinkageKernel::matrix);
  const auto expected = referenceLinkage(points);
  for (size_t row = 0; row + 1 < n; ++row) {
    SCOPED_TRACE("n=" + std::to_string(n) + " dim=" + std::to_string(dim) + " budget=" + std::to_string(budget) +
                 " row=" + std::to_string(row));
    // Node numbers stop the comparison at the first difference, since later rows build on this
    // merge. Heights get a tolerance because the reference rounds its sums differently.
    ASSERT_EQ(out[4 * row], expected[4 * row]);
    ASSERT_EQ(out[4 * row + 1], expected[4 * row + 1]);
    EXPECT_NEAR(out[4 * row + 2], expected[4 * row + 2], 1e-9);
    EXPECT_EQ(out[4 * row + 3], expected[4 * row + 3]);
  }
}

TEST(CentroidLinkageTest, BothKernelsMatchBruteForceMergesAndHeights) {
  // A budget of 0 refuses the matrix, as a failed allocation does.
  for (size_t budget : {kCentroidLinkageMatrixBudget, size_t{0}}) {
    // Seeded anew for each budget, so both kernels are given the same points.
    std::mt19937_64 rng(17);
    for (size_t trial = 0; trial < 40; ++trial) {
      // Sizes run from 2 to 38 points and dimensions from 1 to 9, each pair changing from trial to
      // trial.
      const size_t n = 2 + trial % 37;
      const size_t dim = 1 + trial % 9;
      expectBruteForceMerges(randomPoints(rng, n, dim), budget);
    }
    // Up to 29 dimensions the vector kernel's basis spans the points; 48 and 80 leave a rest.
    for (size_t trial = 0; trial < 6; ++trial) {
      expectBruteForceMerges(groupedPoints(rng, 60 + 23 * trial, 4 + 5 * trial, 2 + trial), budget);
    }
    for (size_t dim : {48u, 80u}) expectBruteForceMerges(groupedPoints(rng, 90, dim, 5), budget);
  }
  // The default budget holds a matrix for 8192 points and not for 8193.
  EXPECT_TRUE(centroidLinkageUsesMatrix(8192));
  EXPECT_FALSE(centroidLinkageUsesMatrix(8193));
  EXPECT_FALSE(centroidLinkageUsesMatrix(1, 0));
}

// Points on a lattice, some repeated, tie at every level: both kernels take the lowest node
// numbers among equally near pairs, so they give the same merges.
TEST(CentroidLinkageTest, KernelsAgreeWhereDistancesTie) {
  for (size_t side : {3u, 7u, 11u}) {
    std::vector<double> data;
    for (size_t i = 0; i < side * side; ++i) {
      data.push_back(double(i % side));
      data.push_back(double(i / side % side));
    }
    // Repeats the lattice's diagonal, so there are also pairs at distance 0. Side 3 gives 9 + 3 =
    // 12 points.
    for (size_t i = 0; i < side; ++i) data.insert(data.end(), {double(i), double(i)});
    const size_t n = data.size() / 2;
    std::vector<double> matrix(4 * (n - 1)), vectors(4 * (n - 1));
    ASSERT_EQ(centroidLinkageCluster(data.data(), n, 2, matrix.data(), matrix.size()), 0u);
    ASSERT_EQ(centroidLinkageCluster(data.data(), n, 2, vectors.data(), vectors.size(), 0), 0u);
    EXPECT_EQ(matrix, vectors) << "side " << side;
  }
}

// Sizes that take the matrix kernel through several packings of its columns, points drawn at
// random, in tight groups, from a few integer values (duplicates and equal distances at every
// level) and as exact copies of a few centres.
TEST(CentroidLinkageTest, BothKernelsGiveTheGenericAlgorithmsMergesBitForBit) {
  std::mt19937_64 rng(29);
  std::normal_distribution<double> normal;
  for (size_t trial = 0; trial < 24; ++trial) {
    // The size repeats every 7 trials and the kind of values every 4, so none of the 24 trials
    // repeats a combination.
    const size_t n = std::vector<size_t>{2, 3, 17, 40, 100, 300, 700}[trial % 7];
    const size_t dim = 1 + rng() % 24;
    const size_t groups = 1 + rng() % 6;
    const auto centres = randomPoints(rng, groups, dim);
    std::vector<double> data;
    for (size_t i = 0; i < n; ++i) {
      for (size_t c = 0; c < dim; ++c) {
        const double centre = 3 * centres[i % groups][c];
        // All four candidates are computed for every value, so the generator advances in the same
        // way whichever kind the trial uses.
        const double values[] = {normal(rng), centre + 0.2 * normal(rng), double(rng() % 3), centre};
        data.push_back(values[trial % 4]);
      }
    }
    const auto expected = genericLinkage(data, n, dim);
    for (size_t budget : {kCentroidLinkageMatrixBudget, size_t{0}}) {
      std::vector<double> out(4 * (n - 1));
      ASSERT_EQ(centroidLinkageCluster(data.data(), n, dim, out.data(), out.size(), budget), 0u);
      EXPECT_EQ(out, expected) << "trial " << trial << " n " << n << " dim " << dim << " budget " << budget;
    }
  }
}

// Points strung along a line far from the origin, a little over a hundredth apart: the
// single-precision distances cannot tell them apart, so every earlier point stays a candidate of
// each point's first search, more of them than the matrix kernel keeps while it fills the matrix,
// and the nearest is the last of them.
TEST(CentroidLinkageTest, CandidatesBeyondWhatTheFillKeepsGiveTheGenericAlgorithmsMerges) {
  struct Case {
    size_t n;
    size_t dim;
    double offset;
  };
  for (const Case& c : {Case{48, 1, 1000.0}, Case{90, 3, 300.0}, Case{130, 2, -2000.0}}) {
    std::mt19937_64 rng(c.n);
    std::uniform_real_distribution<double> gap(0.01, 0.02);
    // For scale: near 1000 squared a float moves in steps of 0.0625, while the square of such a
    // gap is at most 0.0004.
    std::vector<double> data;
    double along = 0;
    for (size_t i = 0; i < c.n; ++i) {
      // The gaps are positive, so points follow the line in order and the nearest lower-numbered
      // point is the one just before.
      along += gap(rng);
      for (size_t d = 0; d < c.dim; ++d) data.push_back(c.offset + along * double(d + 1));
    }
    std::vector<double> out(4 * (c.n - 1));
    ASSERT_EQ(centroidLinkageCluster(data.data(), c.n, c.dim, out.data(), out.size()), 0u);
    EXPECT_EQ(out, genericLinkage(data, c.n, c.dim)) << "n " << c.n << " dim " << c.dim;
  }
}

TEST(CentroidLinkageTest, StatusCodesInTheirOrder) {
  const double data[6] = {0, 1, 2, 3, 4, 5};
  double out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(centroidLinkageCluster(nullptr, 3, 2, out, 8), 1u);
  EXPECT_EQ(centroidLinkageCluster(data, 3, 2, nullptr, 8), 1u);
  // No points is success, checked ahead of the zero dimension that is an error with 3 points.
  EXPECT_EQ(centroidLinkageCluster(data, 0, 0, out, 0), 0u);
  EXPECT_EQ(centroidLinkageCluster(data, 3, 0, out, 8), 1u);
  // Refused for its count before the output size is looked at, as 8 values would be too few as
  // well, and before the data is read, which holds just 6 values.
  EXPECT_EQ(centroidLinkageCluster(data, size_t{1} << 31, 1, out, 8), 2u);
  // Three points need 2 rows of 4 values, so 7 is one short. A single point needs none and
  // succeeds with an output size of 0.
  EXPECT_EQ(centroidLinkageCluster(data, 3, 1, out, 7), 3u);
  EXPECT_EQ(centroidLinkageCluster(data, 1, 2, out, 0), 0u);
  // Checked before the NaN calls: up to here no call may have written anything.
  for (double v : out) EXPECT_EQ(v, 7);
  const double withNan[4] = {0, 0, std::nan(""), 1};
  EXPECT_EQ(centroidLinkageCluster(withNan, 2, 2, out, 8), 5u);
  EXPECT_EQ(centroidLinkageCluster(withNan, 2, 2, out, 8, 0), 5u);
}

TEST(CentroidLinkageTest, TwoPointsGiveOneRow) {
  const double data[4] = {0, 0, 3, 4};
  double out[4];
  ASSERT_EQ(centroidLinkageCluster(data, 2, 2, out, 4), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_DOUBLE_EQ(out[2], 5);
  EXPECT_EQ(out[3], 2);
}

class AHCClusteringTest : public ::testing::Test {
 protected:
  // Declared before the scoped sink, which is built from it and is destroyed first.
  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped_{capture_};
  AHCClustering ahc_;
};

TEST_F(AHCClusteringTest, CutDistanceFollowsTheCosineThreshold) {
  // Unit vectors with cosine c lie sqrt(2 - 2c) apart: for 0.7 that is sqrt(0.6), for -1 it is 2
  // and for 1 it is 0. Values outside are clamped first, and NaN gives an infinite cut, under
  // which everything merges.
  EXPECT_NEAR(ahc_.cutDistance(0.7), std::sqrt(0.6), 1e-12);
  EXPECT_EQ(ahc_.cutDistance(-1), 2);
  EXPECT_EQ(ahc_.cutDistance(-3), 2);
  EXPECT_EQ(ahc_.cutDistance(1), 0);
  EXPECT_TRUE(std::isinf(ahc_.cutDistance(std::nan(""))));
  EXPECT_FALSE(capture_->contains("Clustering threshold 1.2 outside cosine range; clamping to [-1, 1]"));
  EXPECT_EQ(ahc_.cutDistance(1.2), 0);
  EXPECT_TRUE(capture_->contains("Clustering threshold 1.2 outside cosine range; clamping to [-1, 1]"));
}

TEST_F(AHCClusteringTest, TwoEmbeddingsMergeWhenTheirCosineReachesTheThreshold) {
  const Points pair = {{1, 0}, {0.8, 0.6}};  // cosine 0.8
  // The pair lies sqrt(0.4) = 0.632 apart. Threshold 0.75 cuts at sqrt(0.5) = 0.707 and joins
  // them, 0.85 cuts at sqrt(0.3) = 0.548 and does not.
  EXPECT_EQ(ahc_.cluster(pair, 0.75), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(ahc_.cluster(pair, 0.85), (std::vector<int64_t>{0, 1}));
  // Scaled to unit length both are the same vector, and a distance of 0 is still within a cut of
  // 0.
  EXPECT_EQ(ahc_.cluster({{2, 2}, {5, 5}}, 1.0), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(ahc_.cluster({}, 0.7), (std::vector<int64_t>{}));
  EXPECT_EQ(ahc_.cluster({{1, 2}}, 0.7), (std::vector<int64_t>{0}));
  EXPECT_EQ(ahc_.cluster({{}, {}}, 0.7), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(ahc_.cluster(pair, std::nan("")), (std::vector<int64_t>{0, 0}));
}

TEST_F(AHCClusteringTest, LabelsAreContiguousInOrderOfFirstAppearance) {
  std::mt19937_64 rng(3);
  Points points;
  const Points centres = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  std::normal_distribution<double> noise(0, 0.05);
  for (int i = 0; i < 30; ++i) {
    // 7 leaves a remainder of 1 by 3, so the centres take turns as i % 3. The label comparison
    // below relies on this.
    auto p = centres[(i * 7) % 3];
    for (auto& v : p) v += noise(rng);
    points.push_back(p);
  }
  const auto labels = ahc_.cluster(points, 0.5);
  ASSERT_EQ(labels.size(), points.size());
  EXPECT_EQ(labels[0], 0);
  int64_t highest = -1;
  for (size_t i = 0; i < labels.size(); ++i) {
    // A label may repeat an earlier one or be the next unused number, but not skip any.
    EXPECT_LE(labels[i], highest + 1);
    highest = std::max(highest, labels[i]);
    EXPECT_EQ(labels[i], labels[i % 3]) << i;
  }
  EXPECT_EQ(highest, 2);
}

TEST_F(AHCClusteringTest, NanEmbeddingFallsBackToOneClusterEach) {
  // The first and last vectors point almost the same way and would share a label at 0.5. One NaN
  // makes the whole linkage fail, so each embedding gets its own.
  const auto labels = ahc_.cluster({{1, 0}, {std::nan(""), 1}, {1, 0.1}}, 0.5);
  EXPECT_EQ(labels, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_TRUE(capture_->contains("fastcluster failed with status 5"));
}

TEST(FlatClustersTest, TopMostNodeWithinTheCutCollectsEveryLeafBelowIt) {
  // Node 3 = (0, 1) at 0.5 under the root 4 = (2, 3) at 0.4: a centroid inversion.
  const std::vector<double> linkage = {0, 1, 0.5, 2, 2, 3, 0.4, 3};
  // The root's 0.4 is within 0.45 although the node below it, at 0.5, is not. The search goes from
  // the top and stops at the root, so all three leaves share a label.
  EXPECT_EQ(AHCClustering::flatClusters(linkage, 3, 0.45), (std::vector<int64_t>{0, 0, 0}));
  // No node is within 0.3, so each leaf stands alone. Numbers follow the order in which the leaves
  // are reached, here 1, 0, 2, not the order of the points.
  EXPECT_EQ(AHCClustering::flatClusters(linkage, 3, 0.3), (std::vector<int64_t>{1, 0, 2}));
}

}  // namespace
}  // namespace vantrel
