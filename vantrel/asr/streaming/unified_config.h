#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/shared/models/model_names.h"

namespace vantrel {

// Frame geometry and decoder sizes of a Parakeet Unified model. A sample is one 16 kHz mono
// float, an encoder frame `frameSamples` samples (80 ms, eight mel hops of 160).
struct UnifiedConfig {
  std::int64_t leftFrames = 70;
  std::int64_t chunkFrames = 13;
  std::int64_t rightFrames = 13;
  std::int64_t sampleRate = 16000;
  std::int64_t frameSamples = 1280;
  std::int64_t melFeatures = 128;
  std::int64_t decoderLayers = 2;
  std::int64_t decoderHidden = 640;
  std::int64_t blankIdx = 1024;
  std::int64_t maxSymbolsPerFrame = 10;

  // The shipped geometry: 70 frames of left context, `chunk` decoded, `right` held back.
  static UnifiedConfig streaming(std::int64_t chunk, std::int64_t right);

  // "left_chunk_right", which names the streaming encoder file.
  std::string modelTag() const;
  std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
  std::int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
  std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
  std::int64_t rightContextSamples() const { return rightFrames * frameSamples; }
  bool operator==(const UnifiedConfig&) const = default;
};

// "int8" or "fp16"; any other text, the case included, gives none.
const char* rawValue(UnifiedEncoderPrecision precision);
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecision(std::string_view raw);
inline constexpr UnifiedEncoderPrecision allUnifiedEncoderPrecisions[] = {UnifiedEncoderPrecision::int8,
                                                                         UnifiedEncoderPrecision::fp16};

// The window layout of the offline recogniser: whole encoder frames of at most 15 s, windows
// overlapping by at most half a window and at most 2 s.
struct UnifiedBatchLayout {
  UnifiedConfig config;

  std::int64_t windowSamples() const;
  std::int64_t overlapSamples() const;
  // Ascending; a window is added only while the previous one does not reach the end.
  std::vector<std::int64_t> windowStarts(std::int64_t totalSamples) const;
};

// One window of the streaming recogniser, in global sample and encoder-frame indices.
struct UnifiedStreamingWindow {
  std::int64_t startSample = 0;
  std::int64_t endSample = 0;   // exclusive
  std::int64_t frameOffset = 0;  // startSample / frameSamples
  std::int64_t holdBackFrames = 0;
  bool operator==(const UnifiedStreamingWindow&) const = default;
};

// Cuts the streaming recogniser's windows: the first ends after chunk + right frames, each
// next one a chunk later, each at most one window long; the final one ends at the last sample
// and holds nothing back.
struct UnifiedStreamingWindower {
  UnifiedConfig config;
  std::int64_t consumedSamples = 0;
  std::int64_t decodedFrames = 0;  // advanced by the recogniser
  bool finalFlushEmitted = false;

  std::optional<UnifiedStreamingWindow> nextWindow(std::int64_t availableSamples, bool isFinal);
  void reset() {
    consumedSamples = 0;
    decodedFrames = 0;
    finalFlushEmitted = false;
  }
};

}  // namespace vantrel
