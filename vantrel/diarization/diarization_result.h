/*
 * Holds the outcome of a diarization: who spoke when, with optional extras for speaker embeddings,
 * per-chunk embeddings and stage times. The extras are optionals, so one that was not produced can
 * be told apart from one that is empty. Timings and chunk embeddings can also travel as JSON, with
 * decoding errors returned as results.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace vantrel {

struct TimedSpeakerSegment {
  TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                      float endTimeSeconds, float qualityScore);

  // A fresh random v4 UUID per segment, upper-case text.
  std::string id;
  std::string speakerId;
  std::vector<float> embedding;
  float startTimeSeconds;
  float endTimeSeconds;
  float qualityScore;

  // Not clamped: an end before the start gives a negative duration.
  float duration() const { return endTimeSeconds - startTimeSeconds; }
};

// The totals are ordinary fields set at construction. Changing a stage time afterwards does not
// update them, and the percentages would then divide by the old total.
struct PipelineTimings {
  PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds,
                  double segmentationSeconds, double embeddingExtractionSeconds,
                  double speakerClusteringSeconds, double postProcessingSeconds);

  double modelCompilationSeconds = 0;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double speakerClusteringSeconds = 0;
  double postProcessingSeconds = 0;
  double totalInferenceSeconds = 0;
  double totalProcessingSeconds = 0;

  std::map<std::string, double> stagePercentages() const;
  std::string bottleneckStage() const;

  platform::json::Json toJson() const;
  // Takes the stored totals as they are.
  static platform::Result<PipelineTimings, platform::json::DecodingError> fromJson(
      const platform::json::Json& json);

 private:
  // Private, so code outside the class has to supply the six stage times; fromJson uses it and
  // then fills in the totals as well.
  PipelineTimings() = default;
};

// An aggregate that is brace-initialised by position in the code that builds it, so reordering
// members means changing those places too.
struct ChunkEmbedding {
  std::string speakerId;
  long long chunkIndex = 0;
  long long speakerIndex = 0;
  double startTimeSeconds = 0;
  double endTimeSeconds = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;

  platform::json::Json toJson() const;
  static platform::Result<ChunkEmbedding, platform::json::DecodingError> fromJson(
      const platform::json::Json& json);
};

struct DiarizationResult {
  std::vector<TimedSpeakerSegment> segments;
  std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
  std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
  std::optional<PipelineTimings> timings;
};

}  // namespace vantrel
