#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"
#include "vantrel/shared/asr_performance_metrics.h"

namespace vantrel {

// One decoded token; a token that begins a word starts with U+2581 or a space.
struct TokenTiming {
  std::string token;
  std::int64_t tokenId = 0;
  double startTime = 0;
  double endTime = 0;
  float confidence = 0;

  platform::json::OrderedJson toJson() const;
  static platform::Result<TokenTiming, platform::json::DecodingError> fromJson(const platform::json::Json& json);
  bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
  std::string word;
  double startTime = 0;
  double endTime = 0;

  // Joins tokens into words in array order: a marked token (U+2581 or a space) opens a word,
  // "<blank>", "<pad>" and empty tokens are skipped, words are trimmed of spaces and tabs.
  static std::vector<WordTiming> fromTokenTimings(const std::vector<TokenTiming>& timings);

  platform::json::OrderedJson toJson() const;
  static platform::Result<WordTiming, platform::json::DecodingError> fromJson(const platform::json::Json& json);
  bool operator==(const WordTiming&) const = default;
};

// The result of one transcription; its JSON form is shared by every recogniser.
struct ASRResult {
  std::string text;
  float confidence = 0;
  double duration = 0;
  double processingTime = 0;
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  // Duration over processing time, both as Float first; no guard against zero.
  float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }
  ASRResult replacingText(std::string newText, std::optional<std::vector<std::string>> detected,
                          std::optional<std::vector<std::string>> applied) const;

  // Absent optional fields are left out (never null).
  platform::json::OrderedJson toJson() const;
  static platform::Result<ASRResult, platform::json::DecodingError> fromJson(const platform::json::Json& json);
  bool operator==(const ASRResult&) const = default;
};

}  // namespace vantrel
