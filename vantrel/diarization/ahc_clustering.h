#pragma once

#include <cstdint>
#include <vector>

#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/signposter.h"

namespace vantrel {

// First speaker labels: centroid linkage over unit-length embeddings, cut where the
// Euclidean distance matches a cosine-similarity threshold.
struct AHCClustering {
  AppLogger logger{"OfflineAHC"};
  Signposter signposter{"com.vantrel.diarization"};

  // One label per embedding, numbered in order of first appearance.
  std::vector<int64_t> cluster(const std::vector<std::vector<double>>& embeddings, double threshold) const;

  // Distance between unit vectors whose cosine similarity is `threshold`.
  double cutDistance(double threshold) const;

  static std::vector<double> normalizedMatrix(const std::vector<std::vector<double>>& embeddings, size_t dim);
  static std::vector<int64_t> flatClusters(const std::vector<double>& linkage, size_t n, double distance);
  static std::vector<int64_t> relabelByFirstAppearance(const std::vector<int64_t>& labels);
};

}  // namespace vantrel
