/*
 * Builds window configurations, turns their lengths in seconds into sample counts, and renders
 * errors as text. The presets and factories return plain values, so a caller can change its
 * configuration without affecting another's. Sample counts assume 16 kHz audio and are worked out
 * on each call, so they follow later edits to the fields. A failure's text comes from whichever
 * alternative its variant holds.
 */
#include "vantrel/asr/sliding_window_types.h"

#include <cmath>

namespace vantrel {

const char* caseName(AudioSource source) { return source == AudioSource::microphone ? "microphone" : "system"; }

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig() {
  static const SlidingWindowAsrConfig preset{11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt};
  return preset;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::relaxedConfirmation() {
  static const SlidingWindowAsrConfig preset{11.0, 1.0, 2.0, 2.0, 10.0, 0.80, std::nullopt};
  return preset;
}

// The second field is half the chunk, capped at one second: 11.0 gives 1.0, while 1.5 gives 0.75.
// Both contexts stay at 2.0 seconds whatever the chunk length, and neither argument is
// range-checked here.
SlidingWindowAsrConfig SlidingWindowAsrConfig::make(double chunkSeconds, double confirmationThreshold) {
  return {chunkSeconds, std::min(chunkSeconds / 2, 1.0), 2.0, 2.0, 10.0, confirmationThreshold, std::nullopt};
}

// Takes the same two doubles as make, but swapped; the compiler cannot catch a mix-up at a call
// site.
SlidingWindowAsrConfig SlidingWindowAsrConfig::withThreshold(double confirmationThreshold, double chunkSeconds) {
  return make(chunkSeconds, confirmationThreshold);
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::withTdtConfig(TdtConfig config) const {
  SlidingWindowAsrConfig copy = *this;
  copy.tdtConfig = std::move(config);
  return copy;
}

std::int64_t SlidingWindowAsrConfig::chunkSamples() const { return static_cast<std::int64_t>(chunkSeconds * 16000); }
std::int64_t SlidingWindowAsrConfig::leftSamples() const { return static_cast<std::int64_t>(leftContextSeconds * 16000); }
std::int64_t SlidingWindowAsrConfig::rightSamples() const {
  return static_cast<std::int64_t>(rightContextSeconds * 16000);
}
// The default preset gives 32000 + 176000 + 32000 = 240000. Summing the truncated parts keeps the
// total equal to the three counts used separately.
std::int64_t SlidingWindowAsrConfig::windowSamples() const { return leftSamples() + chunkSamples() + rightSamples(); }

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
  std::vector<std::string> out;
  out.reserve(tokenTimings.size());
  for (const auto& timing : tokenTimings) out.push_back(timing.token);
  return out;
}

std::string SlidingWindowAsrError::errorDescription() const {
  switch (kind) {
    case Case::streamAlreadyExists: return std::string("A stream already exists for source: ") + caseName(source);
    case Case::audioBufferProcessingFailed: return "Audio buffer processing failed: " + detail;
    case Case::audioConversionFailed: return "Audio conversion failed: " + detail;
    case Case::modelProcessingFailed: return "Model processing failed: " + detail;
    case Case::invalidConfiguration: return "Invalid configuration: " + detail;
    case Case::modelsNotLoaded: return "ASR models have not been loaded";
    case Case::bufferOverflow: return "Audio buffer overflow occurred";
  }
  // Reached only when kind holds a value outside the enumerators. With no default label, compilers
  // can warn about a new case left out of the switch.
  return {};
}

std::string SlidingWindowAsrError::debugDescription() const {
  switch (kind) {
    case Case::streamAlreadyExists: return std::string("streamAlreadyExists(") + caseName(source) + ")";
    case Case::audioBufferProcessingFailed: return "audioBufferProcessingFailed(" + detail + ")";
    case Case::audioConversionFailed: return "audioConversionFailed(" + detail + ")";
    case Case::modelProcessingFailed: return "modelProcessingFailed(" + detail + ")";
    case Case::invalidConfiguration: return "invalidConfiguration(\"" + detail + "\")";
    case Case::modelsNotLoaded: return "modelsNotLoaded";
    case Case::bufferOverflow: return "bufferOverflow";
  }
  return {};
}

std::string SlidingWindowFailure::localizedDescription() const {
  if (const auto* own = std::get_if<SlidingWindowAsrError>(&error)) return own->errorDescription();
  if (const auto* asr = std::get_if<ASRFailure>(&error)) return asr->localizedDescription();
  // The two checks above leave platform::Error as the remaining alternative of the three.
  return std::get<platform::Error>(error).description;
}

}  // namespace vantrel
