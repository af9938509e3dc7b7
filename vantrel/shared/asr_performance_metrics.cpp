/*
 * Converts the timing and memory figures to JSON, back from JSON, and to a readable text block.
 * toJson and fromJson share the same key names, so a key renamed in one must be renamed in the
 * other. Reading stops at the first field that fails and returns that error, so a partly filled
 * object never reaches the caller.
 */
#include "vantrel/shared/asr_performance_metrics.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace vantrel {
namespace {

// The pattern must consume exactly one double; float arguments widen on the way in. Text beyond 63
// characters is cut off by snprintf.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

platform::json::OrderedJson ASRPerformanceMetrics::toJson() const {
  platform::json::OrderedJson json = platform::json::OrderedJson::object();
  json["preprocessorTime"] = preprocessorTime;
  json["encoderTime"] = encoderTime;
  json["decoderTime"] = decoderTime;
  json["totalProcessingTime"] = totalProcessingTime;
  json["rtfx"] = rtfx;
  json["peakMemoryMB"] = peakMemoryMB;
  if (gpuUtilization) json["gpuUtilization"] = *gpuUtilization;
  return json;
}

platform::Result<ASRPerformanceMetrics, platform::json::DecodingError> ASRPerformanceMetrics::fromJson(
    const platform::json::Json& json) {
  if (!json.is_object()) return platform::fail(platform::json::DecodingError{"ASRPerformanceMetrics: expected an object"});
  platform::json::ObjectReader reader(json, "ASRPerformanceMetrics");
  ASRPerformanceMetrics metrics;
  // The two arrays are paired by index: doubles[i] receives the value of doubleKeys[i]. A new
  // double field needs an entry at the same position in both, and a higher loop bound.
  double* doubles[] = {&metrics.preprocessorTime, &metrics.encoderTime, &metrics.decoderTime,
                       &metrics.totalProcessingTime};
  const char* doubleKeys[] = {"preprocessorTime", "encoderTime", "decoderTime", "totalProcessingTime"};
  for (size_t i = 0; i < 4; ++i) {
    auto value = reader.number(doubleKeys[i]);
    if (!value) return platform::fail(value.error());
    *doubles[i] = *value;
  }
  auto rtfx = reader.number("rtfx");
  if (!rtfx) return platform::fail(rtfx.error());
  metrics.rtfx = static_cast<float>(*rtfx);
  auto peak = reader.number("peakMemoryMB");
  if (!peak) return platform::fail(peak.error());
  metrics.peakMemoryMB = static_cast<float>(*peak);
  // Two layers are checked: the outer result fails on a reading error, while an empty inner
  // optional leaves gpuUtilization unset without failing.
  auto gpu = reader.optionalNumber("gpuUtilization");
  if (!gpu) return platform::fail(gpu.error());
  if (*gpu) metrics.gpuUtilization = static_cast<float>(**gpu);
  return metrics;
}

std::string ASRPerformanceMetrics::summary() const {
  return "Performance Metrics:\n- Preprocessor: " + format("%.3f", preprocessorTime) +
         "s\n- Encoder: " + format("%.3f", encoderTime) + "s\n- Decoder: " + format("%.3f", decoderTime) +
         "s\n- Total: " + format("%.3f", totalProcessingTime) + "s\n- RTFx: " + format("%.1f", rtfx) +
         "x real-time\n- Peak Memory: " + format("%.1f", peakMemoryMB) + " MB\n- GPU Utilization: " +
         (gpuUtilization ? format("%.1f%%", *gpuUtilization) : std::string("N/A"));
}

}  // namespace vantrel
