#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/media_bridge.h"
#include "vantrel/shared/models/ane_memory.h"
#include "vantrel/shared/models/download_types.h"
#include "vantrel/vad/vad_types.h"

namespace vantrel {

// The Silero voice-activity detector over 256 ms chunks of 16 kHz mono audio. Its operations
// run one at a time; the recurrent state lives with the callers, so one detector serves any
// number of independent streams.
class VadManager {
 public:
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t chunkSize = 4096;
  // The model's own step within a chunk, whose probabilities a release model also gives.
  static constexpr std::int64_t stepSize = 512;
  static constexpr std::int64_t contextSize = 64;
  static constexpr std::int64_t modelInputLength = contextSize + chunkSize;
  static constexpr std::int64_t stateSize = 128;

  using ModelPtr = std::shared_ptr<const platform::ml::MLModel>;

  // With a model, stored unchecked.
  VadManager(VadConfig config, ModelPtr model);
  // Loads the model from the default location, or from `baseDirectory` / "Models" / "silero-vad".
  static VadResultOf<std::unique_ptr<VadManager>> create(VadConfig config, const ProgressHandler& progress = {});
  static VadResultOf<std::unique_ptr<VadManager>> create(VadConfig config, const std::filesystem::path& baseDirectory,
                                                         const ProgressHandler& progress = {});

  VadResultOf<void> loadModel(const std::optional<std::filesystem::path>& baseDirectory = std::nullopt,
                              const ProgressHandler& progress = {});
  bool isAvailable() const;
  const VadConfig& config() const { return config_; }
  static std::filesystem::path defaultBaseDirectory();

  VadResultOf<VadResult> processChunk(const std::vector<float>& samples,
                                      const std::optional<VadState>& state = std::nullopt);
  VadResultOf<std::vector<VadResult>> processSamples(const std::vector<float>& samples);
  VadResultOf<std::vector<VadResult>> processFile(const std::filesystem::path& url);
  VadResultOf<std::vector<VadResult>> processBuffer(const PcmBuffer& buffer);

  // Speech segmentation and streaming events.
  VadResultOf<std::vector<VadSegment>> segmentSpeech(const std::vector<float>& samples,
                                                     const VadSegmentationConfig& config);
  VadResultOf<std::vector<std::vector<float>>> segmentSpeechAudio(const std::vector<float>& samples,
                                                                  const VadSegmentationConfig& config);
  std::vector<VadSegment> segmentsFromResults(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                              const VadSegmentationConfig& config) const;
  static VadStreamState makeStreamState();
  VadResultOf<VadStreamResult> processStreamingChunk(const std::vector<float>& chunk, const VadStreamState& state,
                                                     const VadSegmentationConfig& config, bool returnSeconds,
                                                     int timeResolution);

  // The segmentation core over chunk probabilities; speech ranges as sample positions.
  static std::vector<std::pair<std::int64_t, std::int64_t>> speechSampleRanges(const std::vector<float>& probabilities,
                                                                               std::int64_t totalSamples,
                                                                               const VadSegmentationConfig& config,
                                                                               float speechThreshold);

  // Padding of the ranges found (gaps narrower than twice the padding split in halves),
  // then clamping to the audio.
  static std::vector<std::pair<std::int64_t, std::int64_t>> padSpeechRanges(
      std::vector<std::pair<std::int64_t, std::int64_t>> ranges, std::int64_t totalSamples, std::int64_t padding);

  // The output array of the first candidate name found exactly, else by lower-case containment.
  static MLMultiArrayPtr findOutputArray(const platform::ml::MLFeatureProvider& outputs,
                                         const std::vector<std::string>& candidates);

 private:
  // Without the log line of the form with a model; the loading forms log their own.
  VadManager(VadConfig config, ModelPtr model, int);
  struct Prediction {
    float probability = 0;
    std::vector<float> steps;
    std::vector<float> hidden, cell;
  };
  VadResultOf<VadResult> processChunkUnlocked(const std::vector<float>& samples, const VadState& state);
  VadResultOf<std::vector<VadResult>> processAllChunks(const std::vector<float>& samples);
  VadResultOf<Prediction> runModel(const float* chunk, const VadState& state);

  AppLogger logger_{"VadManager"};
  VadConfig config_;
  AudioConverter audioConverter_;
  ANEMemoryOptimizer memoryOptimizer_;
  ModelPtr vadModel_;
  mutable std::mutex mutex_;
};

}  // namespace vantrel
