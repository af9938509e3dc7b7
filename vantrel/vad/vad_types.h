#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/media_bridge.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

struct VadConfig {
  // Probability at or above which a chunk counts as voice.
  float defaultThreshold = 0.85f;
  bool debugMode = false;
  platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;

  static VadConfig defaultConfig() { return {}; }
  // The makers' threshold for their release (get_speech_timestamps' 0.5), for the model whose
  // chunk probability is the mean of its eight 32 ms steps (vantrel/docs/models.md).
  static VadConfig releaseConfig() {
    VadConfig config;
    config.defaultThreshold = 0.5f;
    return config;
  }
};

// The recurrent state carried from one chunk to the next.
struct VadState {
  std::vector<float> hiddenState;
  std::vector<float> cellState;
  // The last 64 samples of the previous chunk, after it was brought to 4096 samples.
  std::vector<float> context;

  static VadState initial() { return {std::vector<float>(128, 0.0f), std::vector<float>(128, 0.0f), std::vector<float>(64, 0.0f)}; }
  bool operator==(const VadState&) const = default;
};

struct VadResult {
  float probability = 0;
  bool isVoiceActive = false;
  double processingTime = 0;
  VadState outputState;
  // The 32 ms steps' own probabilities, as a model that gives them ("step_probabilities") does;
  // empty for a model that gives only the chunk's.
  std::vector<float> stepProbabilities;
};

struct VadError {
  enum class Case { modelProcessingFailed, notInitialized, modelLoadingFailed };
  Case kind = Case::modelProcessingFailed;
  std::string message;  // modelProcessingFailed

  static VadError modelProcessingFailed(std::string message) { return {Case::modelProcessingFailed, std::move(message)}; }
  static VadError of(Case kind) { return {kind, {}}; }
  std::string errorDescription() const;
  bool operator==(const VadError&) const = default;
};

// What a detector operation can end with: its own error, or the hub's, the converter's or the
// media layer's passed on unchanged.
struct VadFailure {
  std::variant<VadError, HubError, AudioConverterError, MediaError> error;

  VadFailure() : error(VadError{}) {}
  VadFailure(VadError e) : error(std::move(e)) {}
  VadFailure(HubError e) : error(std::move(e)) {}
  VadFailure(AudioConverterError e) : error(std::move(e)) {}
  VadFailure(MediaError e) : error(std::move(e)) {}
  VadFailure(const AudioFileConversionError& e)
      : error(std::visit([](const auto& inner) -> decltype(error) { return inner; }, e)) {}

  std::string localizedDescription() const;
  const VadError* vad() const { return std::get_if<VadError>(&error); }
};

template <typename T>
using VadResultOf = platform::Result<T, VadFailure>;

// Settings of speech segmentation and of the streaming events. Build it with make(), which
// refuses values outside their ranges.
struct VadSegmentationConfig {
  double minSpeechDuration = 0.15;
  double minSilenceDuration = 0.75;
  // Positive infinity means no limit.
  double maxSpeechDuration = 14.0;
  double speechPadding = 0.1;
  float silenceThresholdForSplit = 0.3f;
  std::optional<float> negativeThreshold;
  float negativeThresholdOffset = 0.15f;
  double minSilenceAtMaxSpeech = 0.098;
  bool useMaxPossibleSilenceAtMaxSpeech = true;

  static VadSegmentationConfig defaultConfig() { return {}; }
  // The makers' get_speech_timestamps defaults at the 256 ms grid, with releaseConfig()'s
  // threshold: the speech threshold less 0.15 ends speech, a single chunk below it is enough
  // (their 100 ms of silence is less than one chunk), runs shorter than 0.25 s are dropped, and
  // segments are padded by 30 ms. On Open JTalk and espeak-ng speech this cuts where their
  // function does.
  static VadSegmentationConfig releaseConfig() {
    VadSegmentationConfig config;
    config.minSpeechDuration = 0.25;
    config.minSilenceDuration = 0;
    config.speechPadding = 0.03;
    return config;
  }
  static std::optional<VadSegmentationConfig> make(double minSpeechDuration, double minSilenceDuration,
                                                   double maxSpeechDuration, double speechPadding,
                                                   float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                                   float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                                   bool useMaxPossibleSilenceAtMaxSpeech);

  float effectiveNegativeThreshold(float speechThreshold) const;
  // The speech threshold for a detector whose default threshold is `defaultThreshold`.
  float speechThreshold(float defaultThreshold) const;

  // Durations as sample counts at 16 kHz, truncated toward zero.
  std::int64_t minSpeechSamples() const;
  std::int64_t minSilenceSamples() const;
  std::int64_t paddingSamples() const;
  std::int64_t candidateSilenceSamples() const;
  // Absent when unlimited.
  std::optional<std::int64_t> maxSpeechSamples() const;
};

struct CandidateSilence {
  std::int64_t start = 0;
  std::int64_t duration = 0;
  float minProbability = 1.0f;
};

struct VadSegment {
  double startTime = 0;
  double endTime = 0;

  double duration() const { return endTime - startTime; }
  std::int64_t startSample(double sampleRate = 16000) const { return static_cast<std::int64_t>(startTime * sampleRate); }
  std::int64_t endSample(double sampleRate = 16000) const { return static_cast<std::int64_t>(endTime * sampleRate); }
  std::int64_t sampleCount(double sampleRate = 16000) const { return endSample(sampleRate) - startSample(sampleRate); }
  bool operator==(const VadSegment&) const = default;
};

struct VadStreamState {
  VadState modelState;
  bool triggered = false;
  std::optional<std::int64_t> tempEndSample;
  std::int64_t processedSamples = 0;
};

struct VadStreamEvent {
  enum class Kind { speechStart, speechEnd };
  Kind kind = Kind::speechStart;
  std::int64_t sampleIndex = 0;
  std::optional<double> time;

  bool isStart() const { return kind == Kind::speechStart; }
  bool isEnd() const { return kind == Kind::speechEnd; }
};

struct VadStreamResult {
  VadStreamState state;
  std::optional<VadStreamEvent> event;
  float probability = 0;
  // One per VadManager::stepSize of the chunk, in order: the model's own, or the chunk's
  // probability for each where the model gives none.
  std::vector<float> stepProbabilities;
};

}  // namespace vantrel
