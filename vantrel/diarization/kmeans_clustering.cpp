/*
 * Groups embeddings into k clusters with K-means on length-normalised copies. After the trivial
 * cases are answered directly, a seeded shuffle picks the starting centroids, and then labelling
 * and averaging alternate until the labels repeat or the iteration limit is reached. One generator
 * serves both the shuffle and the refilling of empty clusters, so the number and order of its
 * draws are part of the result for a given seed.
 */
#include "vantrel/diarization/kmeans_clustering.h"

#include <Eigen/Core>

#include <limits>
#include <numeric>
#include <string>

#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/signposter.h"

namespace vantrel {
namespace {

const AppLogger& kmeansLogger() {
  static const AppLogger logger("KMeansClustering");
  return logger;
}

const Signposter& kmeansSignposter() {
  static const Signposter signposter("com.vantrel.diarization");
  return signposter;
}

using Points = std::vector<std::vector<double>>;

Eigen::Map<const Eigen::VectorXd> viewKmeansClustering(const std::vector<double>& v, size_t count) {
  return {v.data(), static_cast<Eigen::Index>(count)};
}

// Works on a copy, so the caller's vectors stay as they are. (3, 4) becomes (0.6, 0.8); a vector
// with a norm of 1e-10 or less is left alone to avoid dividing by almost zero.
Points normalized(const Points& embeddings) {
  Points points = embeddings;
  for (auto& point : points) {
    Eigen::Map<Eigen::VectorXd> v(point.data(), static_cast<Eigen::Index>(point.size()));
    const double norm = v.norm();
    if (norm > 1e-10) v /= norm;
  }
  return points;
}

// Squared distances give the same order as distances without the root. On a tie the lower centroid
// index wins, and a point with no centroid of its own length keeps label 0.
std::vector<int64_t> assign(const Points& points, const Points& centroids) {
  std::vector<int64_t> labels(points.size(), 0);
  for (size_t i = 0; i < points.size(); ++i) {
    double best = std::numeric_limits<double>::max();
    for (size_t c = 0; c < centroids.size(); ++c) {
      if (centroids[c].size() != points[i].size()) continue;
      const double d = (viewKmeansClustering(points[i], points[i].size()) - viewKmeansClustering(centroids[c], points[i].size())).squaredNorm();
      if (d < best) {
        best = d;
        labels[i] = static_cast<int64_t>(c);
      }
    }
  }
  return labels;
}

// Centroids are plain means and are not scaled back to unit length: (1, 0) and (0, 1) average to
// (0.5, 0.5).
Points updateCentroids(const Points& points, const std::vector<int64_t>& labels, int64_t k, size_t dim,
                       SeededGenerator& generator) {
  std::vector<Eigen::VectorXd> sums(static_cast<size_t>(k), Eigen::VectorXd::Zero(static_cast<Eigen::Index>(dim)));
  std::vector<int64_t> counts(static_cast<size_t>(k), 0);
  for (size_t i = 0; i < points.size(); ++i) {
    const int64_t label = labels[i];
    if (label < 0 || label >= k) continue;
    sums[label] += viewKmeansClustering(points[i], dim);
    ++counts[label];
  }
  Points centroids(static_cast<size_t>(k));
  for (int64_t c = 0; c < k; ++c) {
    if (counts[c] > 0) {
      Eigen::VectorXd mean = sums[c] * (1.0 / static_cast<double>(counts[c]));
      centroids[c].assign(mean.data(), mean.data() + mean.size());
    } else if (!points.empty()) {
      // A cluster that lost its points restarts at a randomly drawn point, which keeps k centroids
      // in play.
      centroids[c] = points[generator.below(points.size())];
    } else {
      centroids[c].assign(sums[c].data(), sums[c].data() + sums[c].size());
    }
  }
  return centroids;
}

}  // namespace

uint64_t SeededGenerator::below(uint64_t bound) {
  auto product = static_cast<unsigned __int128>(next()) * bound;
  auto low = static_cast<uint64_t>(product);
  if (low < bound) {
    // This is 2^64 mod bound, the number of draws to reject for an even spread. For bound 3 it is
    // 1, so only a low half of 0 is redrawn. It is smaller than bound, which is why a low half of
    // at least bound skips the division.
    const uint64_t t = (0 - bound) % bound;
    while (low < t) {
      product = static_cast<unsigned __int128>(next()) * bound;
      low = static_cast<uint64_t>(product);
    }
  }
  return static_cast<uint64_t>(product >> 64);
}

KMeansResult KMeansClustering::cluster(const Points& embeddings, int64_t k, int64_t maxIterations,
                                       std::optional<uint64_t> seed) {
  const Signposter& signposter = kmeansSignposter();
  auto interval = signposter.beginInterval("KMeans Clustering");
  // Ends the signpost interval on whichever return path is taken.
  struct EndInterval {
    const Signposter& signposter;
    const Signposter::Interval& interval;
    ~EndInterval() { signposter.endInterval(interval); }
  } end{signposter, interval};

  const auto n = static_cast<int64_t>(embeddings.size());
  if (n == 0) return {};
  const size_t dim = embeddings.front().size();
  if (dim == 0 || std::min(n, k) <= 0) return {std::vector<int64_t>(static_cast<size_t>(n), 0), {}};
  // With at least as many clusters as embeddings, each embedding is its own cluster: three
  // embeddings and k = 5 give labels 0, 1, 2. The centroids here are the embeddings as given, not
  // normalised.
  if (k >= n) {
    std::vector<int64_t> labels(static_cast<size_t>(n));
    std::iota(labels.begin(), labels.end(), 0);
    return {std::move(labels), embeddings};
  }

  SeededGenerator generator(seed.value_or(0));
  const Points points = normalized(embeddings);
  std::vector<size_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // A Fisher-Yates shuffle, so the first k entries are distinct indices and no point is picked
  // twice as a start.
  for (int64_t i = 0; i + 1 < n; ++i) {
    const uint64_t r = generator.below(static_cast<uint64_t>(n - i));
    if (r != 0) std::swap(order[i], order[i + r]);
  }
  Points centroids;
  for (int64_t c = 0; c < k; ++c) centroids.push_back(points[order[c]]);

  // Starting from all zeros means that a first pass putting every point in cluster 0 already
  // counts as converged.
  std::vector<int64_t> previous(static_cast<size_t>(n), 0);
  if (maxIterations <= 0) return {std::move(previous), std::move(centroids)};
  for (int64_t i = 0;; ++i) {
    std::vector<int64_t> labels = assign(points, centroids);
    if (labels == previous) return {std::move(labels), std::move(centroids)};
    centroids = updateCentroids(points, labels, k, dim, generator);
    if (i >= 81) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
    // At the limit, the returned centroids are the means of the returned labels; the points are
    // not assigned again to them.
    if (i + 1 == maxIterations) return {std::move(labels), std::move(centroids)};
    previous = std::move(labels);
  }
}

}  // namespace vantrel
