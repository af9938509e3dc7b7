#pragma once

#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace vantrel {

// Timing and memory figures a recogniser can attach to its result.
struct ASRPerformanceMetrics {
  double preprocessorTime = 0;
  double encoderTime = 0;
  double decoderTime = 0;
  double totalProcessingTime = 0;
  float rtfx = 0;
  float peakMemoryMB = 0;
  std::optional<float> gpuUtilization;

  // Keys in declaration order; "gpuUtilization" only when present.
  platform::json::OrderedJson toJson() const;
  static platform::Result<ASRPerformanceMetrics, platform::json::DecodingError> fromJson(
      const platform::json::Json& json);

  // Eight lines, no final line feed.
  std::string summary() const;

  bool operator==(const ASRPerformanceMetrics&) const = default;
};

}  // namespace vantrel
