#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/diarization/sortformer/sortformer_models.h"
#include "vantrel/diarization/sortformer/sortformer_state_updater.h"
#include "vantrel/diarization/timeline/diarizer.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/sortformer_config.h"

namespace vantrel {

class AudioMelSpectrogram;

// The streaming Sortformer diarizer: audio in pieces of any length becomes log-mel frames on one
// continuous frame grid, cut into chunks with left and right context; each chunk runs through the
// main model with the speaker cache and FIFO, and its core frames go to the timeline as final,
// its right context as tentative. One lock serialises every operation, taken before the
// timeline's. Failures are SortformerFailure values inside DiarizerFailure.
class SortformerDiarizer final : public Diarizer {
 public:
  explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultConfig(),
                              DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::defaultConfig());
  ~SortformerDiarizer() override;
  SortformerDiarizer(const SortformerDiarizer&) = delete;
  SortformerDiarizer& operator=(const SortformerDiarizer&) = delete;

  // Attaches loaded models (a mismatch with their embedded sizes is logged, not refused) and
  // starts a fresh session.
  void initialize(SortformerModels models);
  Result<void> initialize(const std::filesystem::path& mainModelPath,
                          std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);

  bool isAvailable() const override;
  std::int64_t numFramesProcessed() const override;
  std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
  std::optional<double> modelFrameHz() const override;
  std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
  TimelinePtr timeline() const override;
  const SortformerConfig& config() const { return config_; }
  SortformerStreamingState state() const;

  Result<void> addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
  Result<Update> process(const platform::CancellationToken& token = {}) override;
  Result<Update> process(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt,
                         const platform::CancellationToken& token = {}) override;
  Result<TimelinePtr> processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt,
                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                      bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = {},
                                      const platform::CancellationToken& token = {}) override;
  Result<TimelinePtr> processComplete(const std::filesystem::path& audioFileURL,
                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                      bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = {},
                                      const platform::CancellationToken& token = {}) override;
  void reset() override;
  void cleanup() override;
  Result<SpeakerPtr> enrollSpeaker(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt,
                                   std::optional<std::string> name = std::nullopt,
                                   bool overwritingAssignedSpeakerName = false,
                                   const platform::CancellationToken& token = {}) override;
  Result<Update> finalizeSession(const platform::CancellationToken& token = {}) override;

 private:
  friend struct SortformerDiarizerTestAccess;
  template <typename T>
  using Outcome = platform::Result<T, SortformerFailure>;

  // Everything a streaming call changes besides the timeline and the model state.
  struct Input {
    // Samples not yet turned into frames; its first sample lies half an FFT before the start of
    // the next frame's window, so a window-minus-hop tail carries over between batches.
    std::vector<float> audioBuffer;
    float lastAudioSample = 0;
    std::vector<float> featureBuffer;
    std::int64_t startFeat = 0;
    std::int64_t diarizerChunkIndex = 0;
    std::int64_t numFramesProcessed = 0;
    std::int64_t realSamplesReceived = 0;
    bool finalized = false;
    // Mel frames dropped from the front of featureBuffer since the last reset.
    std::int64_t releasedFrames = 0;
  };

  Outcome<std::vector<float>> prepareSamples(std::span<const float> samples,
                                             std::optional<double> sourceSampleRate) const;
  void appendAudio(const std::vector<float>& samples, bool counted);
  std::int64_t featureTarget() const;
  void computeFeatures(std::int64_t target);
  std::optional<std::pair<std::vector<float>, std::int64_t>> nextChunkFeatures();
  Outcome<std::optional<DiarizerChunkResult>> runAvailableChunks(const platform::CancellationToken& token);
  Outcome<Update> processAvailableChunks(const platform::CancellationToken& token);
  Outcome<Update> finalizeLocked(const platform::CancellationToken& token);
  Outcome<TimelinePtr> processCompleteLocked(const std::vector<float>& samples,
                                             std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                             const ProgressCallback& progressCallback,
                                             const platform::CancellationToken& token);
  Outcome<SpeakerPtr> enrollLocked(const std::vector<float>& samples, const std::string& nameText,
                                   const std::optional<std::string>& name, bool overwritingAssignedSpeakerName,
                                   const platform::CancellationToken& token);
  void clearInput();
  void resetStreamingInput(bool keepingSpeakers);
  void install(SortformerModels models);
  void checkConfigMatchesModel(const SortformerModels& models) const;

  mutable std::mutex lock_;
  const SortformerConfig config_;
  const TimelinePtr timeline_;
  SortformerStreamingState state_;
  AppLogger logger_{"SortformerDiarizerPipeline"};
  SortformerStateUpdater stateUpdater_;
  std::optional<SortformerModels> models_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  Input input_;
};

}  // namespace vantrel
