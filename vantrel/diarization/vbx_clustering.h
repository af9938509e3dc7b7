#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/asr_error.h"
#include "vantrel/diarization/offline_diarizer_config.h"
#include "vantrel/diarization/speaker_count_constraints.h"
#include "vantrel/diarization/stage_records.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/signposter.h"

namespace vantrel {

// Variational Bayes refinement of the first labels over the PLDA features, without
// speaker transitions; re-clusters with k-means when the count breaks the constraints.
struct VBxClustering {
  OfflineDiarizerConfig config;
  // Across-class variance of the PLDA model, one value per feature dimension.
  std::vector<double> psi;
  AppLogger logger{"OfflineVBx"};
  Signposter signposter{"com.vantrel.diarization"};

  struct Iterations {
    std::vector<double> gamma;  // T x K, row-major
    std::vector<double> pi;
    std::vector<double> elbos;
  };

  VBxOutput refine(const std::vector<std::vector<double>>& features, const std::vector<std::vector<double>>& embeddings,
                   const std::vector<int64_t>& ahcClusters,
                   const std::optional<ResolvedSpeakerConstraints>& constraints) const;
  VBxOutput run(const std::vector<std::vector<double>>& features, const std::vector<int64_t>& ahcClusters) const;

  // The error side is the failure's description.
  static platform::Result<Iterations, ASRError> vbx(const std::vector<double>& x, size_t t, size_t d,
                                                        const std::vector<double>& psi, std::vector<double> gamma,
                                                        size_t k, int64_t maxIterations, double tolerance, double fa,
                                                        double fb, double smoothing);
  static std::vector<std::vector<double>> rows(const std::vector<double>& flat, size_t n, size_t m);
};

// "[0: 3, 1: 2]", keys in increasing order.
std::string countDictionaryText(const std::vector<std::pair<int64_t, int64_t>>& entries);

}  // namespace vantrel
