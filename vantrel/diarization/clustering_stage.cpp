/*
 * Turns embeddings into speaker centroids and a table of who speaks in which chunk. run drops
 * non-finite vectors, gets first labels from agglomerative clustering, refines them with VBx and
 * passes the outcome to selectCentroids. assign then matches the full list, including the dropped
 * vectors, against those centroids, so assignments keep the positions of the input. Filtered and
 * full lists exist side by side: labels and gamma rows follow the filtered one, assignments and
 * the table the full one.
 */
#include "vantrel/diarization/clustering_stage.h"

#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "vantrel/diarization/ahc_clustering.h"
#include "vantrel/diarization/speaker_count_constraints.h"
#include "vantrel/diarization/vbx_clustering.h"

namespace vantrel {
namespace {

using Vectors = std::vector<std::vector<double>>;

// Looks at the vector's memory without copying, so v must outlive the returned map and must not be
// resized meanwhile.
Eigen::Map<const Eigen::VectorXd> view(const std::vector<double>& v) {
  return {v.data(), static_cast<Eigen::Index>(v.size())};
}

bool finite(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// {3, 4} has a squared norm of 25 and becomes {0.6, 0.8}. A zero vector is returned as it is,
// which avoids a division by zero.
Eigen::VectorXd unit(const std::vector<double>& v) {
  Eigen::VectorXd result = view(v);
  const double squared = result.squaredNorm();
  if (squared > 0) result /= std::sqrt(squared);
  return result;
}

std::vector<double> toVector(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }

}  // namespace

ClusteringOutcome ClusteringStage::run(const std::vector<TimedEmbedding>& embeddings,
                                       const SegmentationOutput& segmentation) const {
  Vectors all;
  Vectors allRho;
  all.reserve(embeddings.size());
  allRho.reserve(embeddings.size());
  for (const auto& timed : embeddings) {
    all.emplace_back(timed.embedding256.begin(), timed.embedding256.end());
    allRho.push_back(timed.rho128);
  }
  const auto started = std::chrono::steady_clock::now();

  std::vector<size_t> retained;
  for (size_t i = 0; i < embeddings.size(); ++i) {
    if (finite(embeddings[i].embedding256)) retained.push_back(i);
  }
  // If no embedding is finite, all are used after all, so kept is empty only when the input is.
  if (retained.empty()) {
    for (size_t i = 0; i < embeddings.size(); ++i) retained.push_back(i);
  }
  Vectors kept;
  Vectors keptRho;
  for (size_t i : retained) {
    kept.push_back(all[i]);
    keptRho.push_back(allRho[i]);
  }
  logger.debug("Clustering will use " + std::to_string(kept.size()) + "/" + std::to_string(all.size()) +
               " embeddings (NaN filtered)");

  std::vector<int64_t> labels;
  if (kept.size() >= 2) {
    labels = AHCClustering{}.cluster(kept, config.clustering.threshold);
  } else if (kept.size() == 1) {
    // A single embedding needs no clustering and forms cluster 0.
    labels = {0};
  }

  VBxOutput output;
  if (!keptRho.empty() && !labels.empty()) {
    const auto& c = config.clustering;
    std::optional<ResolvedSpeakerConstraints> constraints;
    // Without any requested count, constraints stay unset. Otherwise they are resolved against the
    // number of kept embeddings, not of all.
    if (c.numSpeakers || c.minSpeakers || c.maxSpeakers) {
      constraints = SpeakerCountConstraints::resolve(static_cast<int64_t>(kept.size()), c.numSpeakers, c.minSpeakers,
                                                     c.maxSpeakers);
    }
    output = VBxClustering{config, psi}.refine(keptRho, kept, labels, constraints);
  } else {
    output.hardClusters = {labels};
    // max_element on an empty list returns end(), which must not be dereferenced, hence the
    // separate case for no labels.
    output.numClusters = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
  }

  ClusteringOutcome outcome;
  outcome.centroids = selectCentroids(output, kept, labels, all);
  outcome.assignments = assign(all, outcome.centroids);

  // Negative counts are raised to 0 first, since the casts to size_t below would turn them into
  // huge sizes.
  const int64_t chunks = std::max<int64_t>(0, segmentation.numChunks);
  const int64_t speakers = std::max<int64_t>(0, segmentation.numSpeakers);
  outcome.clusterTable.assign(static_cast<size_t>(chunks), std::vector<int64_t>(static_cast<size_t>(speakers), -2));
  const auto centroidCount = static_cast<int64_t>(outcome.centroids.size());
  for (size_t i = 0; i < embeddings.size() && i < outcome.assignments.size(); ++i) {
    const auto& timed = embeddings[i];
    const int64_t assignment = outcome.assignments[i];
    // Guards the indexing below. It also covers an empty centroid list, where assign leaves the
    // index at 0 and 0 >= 0 skips the entry.
    if (timed.chunkIndex < 0 || timed.chunkIndex >= chunks || timed.speakerIndex < 0 ||
        timed.speakerIndex >= speakers || assignment < 0 || assignment >= centroidCount) {
      continue;
    }
    // If two embeddings share a chunk and speaker, the later one decides.
    outcome.clusterTable[timed.chunkIndex][timed.speakerIndex] = assignment;
  }
  outcome.clusteringSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  if (outcome.assignments.empty()) {
    logger.debug("Clustering completed in " + shortestText(outcome.clusteringSeconds) + "s with no assignments");
  } else {
    std::map<int64_t, int64_t> histogram;
    for (int64_t a : outcome.assignments) ++histogram[a];
    logger.debug("Clustering completed in " + shortestText(outcome.clusteringSeconds) + "s with " +
                 std::to_string(outcome.centroids.size()) + " centroids (assignment histogram: " +
                 countDictionaryText({histogram.begin(), histogram.end()}) + ")");
  }
  return outcome;
}

Vectors ClusteringStage::selectCentroids(const VBxOutput& output, const Vectors& kept,
                                         const std::vector<int64_t>& labels, const Vectors& all) {
  if (kept.empty()) return {};
  // When VBx has adjusted the speaker count, its own centroids are taken and not recomputed from
  // gamma. The remaining sources are tried in order: gamma-weighted means, means per label, and
  // one overall mean.
  if (output.wasAdjusted && !output.centroids.empty()) return output.centroids;
  const auto dim = static_cast<Eigen::Index>(kept.front().size());
  Vectors centroids;
  if (!output.gamma.empty() && !output.pi.empty()) {
    const size_t rows = std::min(kept.size(), output.gamma.size());
    for (size_t k = 0; k < output.pi.size(); ++k) {
      // Written as a negated comparison so that NaN is skipped along with tiny weights; the same
      // holds for w below.
      if (!(output.pi[k] > 1e-7)) continue;
      Eigen::VectorXd sum = Eigen::VectorXd::Zero(dim);
      double weight = 0;
      for (size_t j = 0; j < rows; ++j) {
        if (k >= output.gamma[j].size()) continue;
        const double w = output.gamma[j][k];
        if (!(w > 0)) continue;
        sum += w * view(kept[j]);
        weight += w;
      }
      // Weighted mean of the kept vectors: in one dimension, values 1 and 3 with weights 0.9 and
      // 0.1 give 1.2. A component without any weight still gets a centroid, of zeros.
      centroids.push_back(weight > 0 ? toVector(sum / weight) : std::vector<double>(static_cast<size_t>(dim), 0.0));
    }
    if (!centroids.empty()) return centroids;
  }
  if (labels.size() == kept.size()) {
    // The map is ordered, so centroids follow ascending labels whatever their values: labels 5, 2,
    // 5 give centroid 0 from the second vector and centroid 1 as the mean of the first and third.
    std::map<int64_t, std::pair<Eigen::VectorXd, int64_t>> groups;
    for (size_t j = 0; j < kept.size(); ++j) {
      auto [it, inserted] = groups.try_emplace(labels[j], Eigen::VectorXd::Zero(dim), 0);
      it->second.first += view(kept[j]);
      ++it->second.second;
    }
    for (const auto& [label, group] : groups) {
      centroids.push_back(toVector(group.first / static_cast<double>(group.second)));
    }
  }
  if (centroids.empty()) {
    Eigen::VectorXd sum = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(all.front().size()));
    for (const auto& v : all) {
      if (static_cast<Eigen::Index>(v.size()) == sum.size()) sum += view(v);
    }
    centroids.push_back(toVector(sum / static_cast<double>(all.size())));
  }
  return centroids;
}

std::vector<int64_t> ClusteringStage::assign(const Vectors& embeddings, const Vectors& centroids) {
  std::vector<Eigen::VectorXd> units;
  units.reserve(centroids.size());
  for (const auto& c : centroids) units.push_back(unit(c));
  std::vector<int64_t> assignments(embeddings.size(), 0);
  for (size_t i = 0; i < embeddings.size(); ++i) {
    const Eigen::VectorXd e = unit(embeddings[i]);
    double best = -std::numeric_limits<double>::infinity();
    for (size_t c = 0; c < units.size(); ++c) {
      // Both sides have unit length, so the dot product is the cosine similarity. Empty or
      // mismatched vectors score a neutral 0, because Eigen requires equal sizes here.
      const double score = (e.size() == 0 || e.size() != units[c].size()) ? 0.0 : e.dot(units[c]);
      // Strictly greater, so the lower index wins a tie. A NaN score never passes, which leaves
      // the initial 0.
      if (score > best) {
        best = score;
        assignments[i] = static_cast<int64_t>(c);
      }
    }
  }
  return assignments;
}

}  // namespace vantrel
