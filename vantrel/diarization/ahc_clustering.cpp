/*
 * Turns embeddings into speaker labels by building a merge tree and cutting it at one height. Rows
 * are first scaled to unit length, which lets a cosine threshold be restated as a Euclidean
 * distance; the linkage kernel then fills a table of merges, flatClusters cuts it from the root
 * down, and relabelByFirstAppearance makes the numbering follow the input order. Empty, single and
 * zero-width inputs are answered before any of this, since the table needs at least two rows.
 */
#include "vantrel/diarization/ahc_clustering.h"

#include <Eigen/Core>

#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "vantrel/diarization/centroid_linkage.h"
#include "vantrel/diarization/offline_diarizer_config.h"

namespace vantrel {
namespace {

std::vector<int64_t> ownClusters(size_t n) {
  std::vector<int64_t> labels(n);
  std::iota(labels.begin(), labels.end(), 0);
  return labels;
}

}  // namespace

std::vector<int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddings,
                                            double threshold) const {
  const size_t n = embeddings.size();
  if (n == 0) return {};
  const size_t dim = embeddings.front().size();
  if (dim == 0) return std::vector<int64_t>(n, 0);
  if (n == 1) return {0};

  auto interval = signposter.beginInterval("Agglomerative Hierarchical Clustering");
  const std::vector<double> matrix = normalizedMatrix(embeddings, dim);
  std::vector<double> linkage(4 * (n - 1));
  const uint32_t status = centroidLinkageCluster(matrix.data(), n, dim, linkage.data(), linkage.size());
  // On failure each embedding keeps a label of its own, which is already in order of first
  // appearance. The interval has to be ended on this path too.
  if (status != 0) {
    logger.error("fastcluster failed with status " + std::to_string(status));
    signposter.endInterval(interval);
    return ownClusters(n);
  }
  auto labels = relabelByFirstAppearance(flatClusters(linkage, n, cutDistance(threshold)));
  signposter.endInterval(interval);
  return labels;
}

double AHCClustering::cutDistance(double threshold) const {
  // No height exceeds infinity, so a NaN threshold joins everything into one cluster.
  if (std::isnan(threshold)) return std::numeric_limits<double>::infinity();
  if (std::fabs(threshold) > 1) {
    logger.debug("Clustering threshold " + shortestText(threshold) +
                 " outside cosine range; clamping to [-1, 1]");
  }
  // For unit vectors the squared distance is 2 - 2cos: a threshold of 0.7 gives 0.6, hence a cut
  // at about 0.775. Thresholds of 1 and above give 0, and those below -1 give 2, the largest
  // distance possible.
  const double e = threshold < 1 ? 2 - 2 * std::max(threshold, -1.0) : 0.0;
  return std::sqrt(std::max(0.0, e));
}

std::vector<double> AHCClustering::normalizedMatrix(const std::vector<std::vector<double>>& embeddings,
                                                    size_t dim) {
  std::vector<double> matrix(embeddings.size() * dim);
  for (size_t i = 0; i < embeddings.size(); ++i) {
    // A shorter row is zero-padded rather than read past its end.
    const auto count = static_cast<Eigen::Index>(std::min(dim, embeddings[i].size()));
    Eigen::Map<const Eigen::VectorXd> source(embeddings[i].data(), count);
    Eigen::Map<Eigen::VectorXd> target(matrix.data() + i * dim, count);
    const double sum = source.squaredNorm();
    // A row (3, 4) has sum 25 and becomes (0.6, 0.8). An all-zero row stays zero instead of being
    // divided by zero.
    target = source * (sum > 0 ? 1 / std::sqrt(sum) : 0.0);
  }
  return matrix;
}

std::vector<int64_t> AHCClustering::flatClusters(const std::vector<double>& linkage, size_t n,
                                                 double distance) {
  if (n < 1) return {};
  if (n == 1) return {0};
  std::vector<int64_t> labels(n, -1);
  int64_t next = 0;
  // Nodes below n are embeddings; node n + k is the merge in row k, so the root is 2n - 2. Columns
  // 0 and 1 hold the children and column 2 the height.
  auto child = [&](size_t node, int column) { return static_cast<size_t>(linkage[4 * (node - n) + column]); };
  std::vector<size_t> stack{2 * n - 2};
  std::vector<size_t> below;
  while (!stack.empty()) {
    const size_t node = stack.back();
    stack.pop_back();
    if (node < n) {
      if (labels[node] < 0) labels[node] = next++;
      continue;
    }
    // The highest node within the distance takes all its leaves without testing the merges below,
    // which matters because centroid linkage can place a child higher than its parent.
    if (linkage[4 * (node - n) + 2] <= distance) {
      below.assign(1, node);
      while (!below.empty()) {
        const size_t inner = below.back();
        below.pop_back();
        if (inner < n) {
          labels[inner] = next;
        } else {
          below.push_back(child(inner, 0));
          below.push_back(child(inner, 1));
        }
      }
      ++next;
      continue;
    }
    stack.push_back(child(node, 0));
    // The second child is popped first, so numbers do not follow the input. With n = 3, a low
    // merge of 0 and 1 and a root above the cut, the labels come out as 1, 1, 0, and relabelling
    // makes them 0, 0, 1.
    stack.push_back(child(node, 1));
  }
  for (auto& label : labels) {
    if (label < 0) label = next++;
  }
  return labels;
}

std::vector<int64_t> AHCClustering::relabelByFirstAppearance(const std::vector<int64_t>& labels) {
  std::unordered_map<int64_t, int64_t> renumbered;
  std::vector<int64_t> result;
  result.reserve(labels.size());
  for (int64_t label : labels) {
    // The map's size is read before the insertion, so a new label gets the next free number and a
    // known one keeps its own.
    auto [it, inserted] = renumbered.try_emplace(label, static_cast<int64_t>(renumbered.size()));
    result.push_back(it->second);
  }
  return result;
}

}  // namespace vantrel
