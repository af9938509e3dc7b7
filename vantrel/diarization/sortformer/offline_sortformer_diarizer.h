#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/diarization/sortformer/offline_sortformer_models.h"
#include "vantrel/diarization/timeline/diarizer_timeline.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

class AudioMelSpectrogram;

// Who speaks when over a whole recording in one call: the log-mel spectrogram of all the audio
// runs through the model in overlapping windows; each later window's speaker columns are mapped
// onto the running result by the best permutation over the shared frames, shared frames are
// averaged, and a fresh timeline is built from the result. One lock serialises every call.
class OfflineSortformerDiarizer {
 public:
  template <typename T>
  using Result = platform::Result<T, SortformerFailure>;
  using TimelinePtr = std::shared_ptr<DiarizerTimeline>;

  explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::defaultConfig(),
                                     std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  ~OfflineSortformerDiarizer();
  OfflineSortformerDiarizer(const OfflineSortformerDiarizer&) = delete;
  OfflineSortformerDiarizer& operator=(const OfflineSortformerDiarizer&) = delete;

  const OfflineSortformerConfig& config() const { return config_; }
  const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
  bool isAvailable() const;

  void initialize(OfflineSortformerModels models);
  Result<void> initialize(const std::filesystem::path& mainModelPath, platform::ml::MLComputeUnits computeUnits);
  Result<void> initialize(platform::ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler = {});

  Result<TimelinePtr> process(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt);
  Result<TimelinePtr> process(const std::filesystem::path& audioFileURL);

  // Running column each window column goes to: the inverse of the permutation p of the window's
  // columns that maximises the sum over j of the correlation of running column j with window
  // column p[j] over the n shared frames; ties keep the earlier permutation, the identity first.
  static std::vector<std::int64_t> bestSpeakerPermutation(const std::vector<float>& a, const std::vector<float>& b,
                                                          std::int64_t n, std::int64_t k);

 private:
  Result<TimelinePtr> processLocked(const std::vector<float>& samples);

  AppLogger logger_{"OfflineSortformerDiarizer"};
  const OfflineSortformerConfig config_;
  const DiarizerTimelineConfig timelineConfig_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  mutable std::mutex lock_;
  std::optional<OfflineSortformerModels> models_;
};

}  // namespace vantrel
