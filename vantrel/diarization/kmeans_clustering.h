#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel {

// 64-bit linear congruential source, so that a seed always gives the same clustering.
class SeededGenerator {
 public:
  explicit SeededGenerator(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_;
  }
  // Uniform in [0, bound), bound > 0: multiply-high with rejection.
  uint64_t below(uint64_t bound);

 private:
  uint64_t state_;
};

struct KMeansResult {
  std::vector<int64_t> labels;
  std::vector<std::vector<double>> centroids;
};

struct KMeansClustering {
  static KMeansResult cluster(const std::vector<std::vector<double>>& embeddings, int64_t k, int64_t maxIterations,
                              std::optional<uint64_t> seed);
};

}  // namespace vantrel
