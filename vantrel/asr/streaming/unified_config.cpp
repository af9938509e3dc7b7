#include "vantrel/asr/streaming/unified_config.h"

#include <algorithm>

namespace vantrel {

UnifiedConfig UnifiedConfig::streaming(std::int64_t chunk, std::int64_t right) {
  UnifiedConfig config;
  config.chunkFrames = chunk;
  config.rightFrames = right;
  return config;
}

std::string UnifiedConfig::modelTag() const {
  return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

const char* rawValue(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecision(std::string_view raw) {
  for (auto precision : allUnifiedEncoderPrecisions) {
    if (raw == rawValue(precision)) return precision;
  }
  return std::nullopt;
}

std::int64_t UnifiedBatchLayout::windowSamples() const {
  return config.frameSamples * (15 * config.sampleRate / config.frameSamples);
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
  return config.frameSamples * (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
}

std::vector<std::int64_t> UnifiedBatchLayout::windowStarts(std::int64_t total) const {
  if (total < 1) return {};
  const std::int64_t stride = windowSamples() - overlapSamples();
  std::vector<std::int64_t> starts{0};
  // A stride of zero or less would never advance; such a layout has the one window.
  if (stride <= 0 || stride >= total) return starts;
  for (std::int64_t s = stride; s < total; s += stride) {
    if (s + overlapSamples() < total) starts.push_back(s);
  }
  return starts;
}

std::optional<UnifiedStreamingWindow> UnifiedStreamingWindower::nextWindow(std::int64_t available, bool isFinal) {
  if (finalFlushEmitted) return std::nullopt;
  const std::int64_t step = consumedSamples == 0 ? (config.chunkFrames + config.rightFrames) * config.frameSamples
                                                 : config.chunkFrames * config.frameSamples;
  const std::int64_t target = consumedSamples + step;
  std::int64_t end = 0;
  if (available >= target) {
    end = target;
  } else if (!isFinal) {
    return std::nullopt;
  } else if (consumedSamples < available) {
    end = available;
  } else if (available < 1 || consumedSamples != available) {
    return std::nullopt;
  } else {
    end = available;
  }
  const bool final = isFinal && end >= available;
  if (final) finalFlushEmitted = true;
  std::int64_t start = std::max<std::int64_t>(0, end - config.windowSamples());
  start = (start + config.frameSamples - 1) / config.frameSamples * config.frameSamples;
  consumedSamples = end;
  return UnifiedStreamingWindow{start, end, start / config.frameSamples, final ? 0 : config.rightFrames};
}

}  // namespace vantrel
