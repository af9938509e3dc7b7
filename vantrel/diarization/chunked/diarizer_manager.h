#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/diarization/chunked/diarizer_models.h"
#include "vantrel/diarization/chunked/embedding_extractor.h"
#include "vantrel/diarization/chunked/segmentation_processor.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/diarization/diarization_result.h"
#include "vantrel/diarization/diarizer_config.h"
#include "vantrel/diarization/speakers/speaker_manager.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// The chunked diarizer: segmentation and one embedding per local speaker on fixed chunks, each
// embedding matched against a speaker database that lives as long as the manager, so speaker
// ids stay stable across chunks and calls. Each public operation holds the manager's lock.
class DiarizerManager {
 public:
  static constexpr std::int64_t kModelInputSamples = 160000;
  static constexpr double kFrameStep = 0.016875;
  static constexpr int kModelSampleRate = 16000;

  using Progress = std::function<void(double)>;

  explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());
  // The checked way to configure a manager: a configuration `validateConfig` refuses gives its error.
  static platform::Result<std::unique_ptr<DiarizerManager>, DiarizerError> make(DiarizerConfig config);

  // Refuses a configuration whose chunk step (rounded duration minus rounded overlap) is zero,
  // or whose values are not finite.
  static platform::Result<void, DiarizerError> validateConfig(const DiarizerConfig& config);

  void initialize(DiarizerModels models);
  bool isAvailable() const;
  std::shared_ptr<const platform::ml::MLModel> segmentationModel() const;
  void cleanup();

  bool validateEmbedding(const std::vector<float>& embedding) const;
  AudioValidationResult validateAudio(std::span<const float> samples) const;
  void loadKnownSpeakers(const std::vector<Speaker>& speakers);

  platform::Result<std::vector<float>, DiarizationFailure> clipEmbedding(std::span<const float> samples);

  // Samples at another rate than 16 kHz are converted first; times count from `timeOffset`.
  platform::Result<DiarizationResult, DiarizationFailure> diarize(std::span<const float> samples,
                                                                  int sampleRate = kModelSampleRate,
                                                                  double timeOffset = 0,
                                                                  const Progress& progress = {});

  // The speaker database, read, replaced or edited between calls.
  SpeakerManager speakerManager() const;
  void setSpeakerManager(SpeakerManager manager);
  void modifySpeakerManager(const std::function<void(SpeakerManager&)>& change);

  std::shared_ptr<EmbeddingExtractor> embeddingExtractor() const;
  void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor);

  const DiarizerConfig& config() const { return config_; }

 private:
  struct ChunkOutcome {
    std::vector<TimedSpeakerSegment> segments;
    double segmentationSeconds = 0;
    double embeddingSeconds = 0;
    double clusteringSeconds = 0;
  };

  platform::Result<ChunkOutcome, DiarizationFailure> processChunk(std::span<const float> chunk,
                                                                  const DiarizerModels& models, std::int64_t chunkSize,
                                                                  std::vector<float>& buffer, double chunkOffset);
  std::vector<TimedSpeakerSegment> buildChunkSegments(const std::vector<std::vector<float>>& activity,
                                                      const std::vector<std::vector<float>>& embeddings,
                                                      const std::vector<std::string>& slotIds,
                                                      const std::vector<float>& activeFrames, double chunkOffset,
                                                      double frameStep) const;

  mutable std::mutex mutex_;
  AppLogger logger_{"Diarizer"};
  DiarizerConfig config_;
  std::optional<DiarizerModels> models_;
  SegmentationProcessor segmentationProcessor_;
  std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
  SpeakerManager speakerManager_;
};

}  // namespace vantrel
