#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/date.h"
#include "platform/core/error.h"
#include "platform/core/result.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/asr_result.h"
#include "vantrel/asr/tdt_config.h"
#include "vantrel/shared/audio_sample_source.h"

namespace vantrel {

// "microphone" or "system".
const char* caseName(AudioSource source);

// Window geometry and confirmation rules of the sliding-window recogniser.
struct SlidingWindowAsrConfig {
  double chunkSeconds = 11.0;
  // Carried only; the recogniser does not read it.
  double hypothesisChunkSeconds = 2.0;
  double leftContextSeconds = 2.0;
  double rightContextSeconds = 2.0;
  double minContextForConfirmation = 10.0;
  double confirmationThreshold = 0.85;
  std::optional<TdtConfig> tdtConfig;

  static SlidingWindowAsrConfig defaultConfig();
  static SlidingWindowAsrConfig relaxedConfirmation();
  // From a chunk length and a confirmation threshold, in either order.
  static SlidingWindowAsrConfig make(double chunkSeconds, double confirmationThreshold);
  static SlidingWindowAsrConfig withThreshold(double confirmationThreshold, double chunkSeconds);
  SlidingWindowAsrConfig withTdtConfig(TdtConfig config) const;

  // Left, chunk and right, each truncated to samples on its own.
  std::int64_t windowSamples() const;
  std::int64_t chunkSamples() const;
  std::int64_t leftSamples() const;
  std::int64_t rightSamples() const;
};

struct SlidingWindowTranscriptionUpdate {
  std::string text;
  bool isConfirmed = false;
  float confidence = 0;
  platform::Date timestamp;
  std::vector<std::int64_t> tokenIds;
  std::vector<TokenTiming> tokenTimings;

  std::vector<std::string> tokens() const;
};

struct SlidingWindowAsrError {
  enum class Case {
    streamAlreadyExists,
    audioBufferProcessingFailed,
    audioConversionFailed,
    modelProcessingFailed,
    invalidConfiguration,
    modelsNotLoaded,
    bufferOverflow,
  };
  Case kind = Case::modelsNotLoaded;
  AudioSource source = AudioSource::microphone;
  // The wrapped error's description, or the message of invalidConfiguration.
  std::string detail;

  static SlidingWindowAsrError streamAlreadyExists(AudioSource source) { return {Case::streamAlreadyExists, source, {}}; }
  static SlidingWindowAsrError wrapping(Case kind, std::string underlyingDescription) {
    return {kind, AudioSource::microphone, std::move(underlyingDescription)};
  }
  static SlidingWindowAsrError invalidConfiguration(std::string message) {
    return {Case::invalidConfiguration, AudioSource::microphone, std::move(message)};
  }
  static SlidingWindowAsrError of(Case kind) { return {kind, AudioSource::microphone, {}}; }

  std::string errorDescription() const;
  // The error's default textual form, for log lines.
  std::string debugDescription() const;
  bool operator==(const SlidingWindowAsrError&) const = default;
};

// What the sliding-window recogniser and its sessions can end with: their own error, the
// recognisers' failures, or an error of the vocabulary-boosting components passed on.
struct SlidingWindowFailure {
  std::variant<SlidingWindowAsrError, ASRFailure, platform::Error> error;

  SlidingWindowFailure() : error(SlidingWindowAsrError{}) {}
  SlidingWindowFailure(SlidingWindowAsrError e) : error(std::move(e)) {}
  SlidingWindowFailure(ASRFailure e) : error(std::move(e)) {}
  SlidingWindowFailure(ASRError e) : error(ASRFailure(std::move(e))) {}
  SlidingWindowFailure(platform::Error e) : error(std::move(e)) {}

  std::string localizedDescription() const;
  const SlidingWindowAsrError* slidingWindow() const { return std::get_if<SlidingWindowAsrError>(&error); }
  const ASRFailure* asr() const { return std::get_if<ASRFailure>(&error); }
};

template <typename T>
using SlidingWindowResultOf = platform::Result<T, SlidingWindowFailure>;

}  // namespace vantrel
