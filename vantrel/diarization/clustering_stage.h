#pragma once

#include <cstdint>
#include <vector>

#include "vantrel/diarization/offline_diarizer_config.h"
#include "vantrel/diarization/stage_records.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

struct ClusteringOutcome {
  std::vector<std::vector<double>> centroids;
  // One centroid index per timed embedding, in their order.
  std::vector<int64_t> assignments;
  // numChunks rows of numSpeakers entries: the centroid of each pair, -2 where none.
  std::vector<std::vector<int64_t>> clusterTable;
  double clusteringSeconds = 0;
};

// Filters the embeddings, labels them (agglomerative, constraints, VBx), picks one centroid
// per speaker and assigns every embedding to one.
struct ClusteringStage {
  OfflineDiarizerConfig config;
  std::vector<double> psi;
  AppLogger logger{"OfflineDiarizer"};

  ClusteringOutcome run(const std::vector<TimedEmbedding>& embeddings, const SegmentationOutput& segmentation) const;

  static std::vector<std::vector<double>> selectCentroids(const VBxOutput& output,
                                                          const std::vector<std::vector<double>>& kept,
                                                          const std::vector<int64_t>& labels,
                                                          const std::vector<std::vector<double>>& all);
  static std::vector<int64_t> assign(const std::vector<std::vector<double>>& embeddings,
                                     const std::vector<std::vector<double>>& centroids);
};

}  // namespace vantrel
