#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/diarization/sortformer/sortformer_error.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/sortformer_config.h"

namespace vantrel {

// The speaker cache and FIFO of earlier encoder frames that a streaming Sortformer step is given
// besides its chunk; owned by the caller and changed in place by each update.
struct SortformerStreamingState {
  explicit SortformerStreamingState(const SortformerConfig& config);

  std::vector<float> spkcache;
  std::int64_t spkcacheLength = 0;
  std::optional<std::vector<float>> spkcachePreds;
  std::vector<float> fifo;
  std::int64_t fifoLength = 0;
  std::optional<std::vector<float>> fifoPreds;
  std::vector<float> meanSilenceEmbedding;
  std::int64_t silenceFrameCount = 0;

  // Empties everything; a cleared state is rebuilt from a configuration before the next update.
  void clear();
};

struct StreamingUpdateResult {
  std::vector<float> confirmed;
  std::vector<float> tentative;
  std::int64_t numSpeakers = 0;
};

// Keeps the speaker cache and FIFO between model steps: refreshes FIFO predictions, appends the
// chunk, pops the overflow into the cache and compresses the cache by per-speaker scores.
class SortformerStateUpdater {
 public:
  explicit SortformerStateUpdater(SortformerConfig config);

  // (confirmed, tentative) predictions of the chunk's core and right-context frames.
  platform::Result<std::pair<std::vector<float>, std::vector<float>>, SortformerError> streamingUpdate(
      SortformerStreamingState& state, const std::vector<float>& chunkEmbeddings, const std::vector<float>& predictions,
      std::int64_t leftContext, std::int64_t rightContext) const;

  static std::vector<float> sigmoid(const std::vector<float>& values);

  // The compression's steps, exposed for their tests.
  std::vector<float> computeFrameScores(const std::vector<float>& predictions, std::int64_t frames) const;
  void disableLowScores(const std::vector<float>& predictions, std::vector<float>& scores, std::int64_t frames,
                        std::int64_t minPositive) const;
  void boostTopScores(std::vector<float>& scores, std::int64_t k, std::int64_t frames, float value) const;
  std::pair<std::vector<std::int64_t>, std::vector<bool>> selectCacheFrames(const std::vector<float>& scores,
                                                                            std::int64_t frames,
                                                                            std::int64_t keep) const;
  void compressSpeakerCache(SortformerStreamingState& state) const;
  void updateSilenceProfile(SortformerStreamingState& state, const float* embeddings, std::int64_t embeddingCount,
                            const float* predictions, std::int64_t predictionCount, std::int64_t frames) const;

  const SortformerConfig& config() const { return config_; }

 private:
  AppLogger logger_{"SortformerStateUpdater"};
  SortformerConfig config_;
};

}  // namespace vantrel
