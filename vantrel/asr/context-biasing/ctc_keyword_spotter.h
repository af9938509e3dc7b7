#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/context-biasing/ctc_dp_algorithm.h"
#include "vantrel/asr/context-biasing/ctc_models.h"
#include "vantrel/asr/context-biasing/custom_vocabulary.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// Finds where vocabulary terms are spoken from the per-frame CTC log-probabilities of the CTC
// models. Holds no mutable state; calls may run at once from any thread.
struct CtcKeywordSpotter {
  using LogProbs = CtcDPAlgorithm::LogProbs;

  struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;
    std::int64_t totalFrames = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;  // exclusive
    double startTime = 0;
    double endTime = 0;
  };

  struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;
    LogProbs logProbs;
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
  };

  struct CtcLogProbResult {
    LogProbs logProbs;
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
    std::int64_t audioSamplesUsed = 0;
  };

  AppLogger logger{"CtcKeywordSpotter"};
  CtcModels models;
  std::int64_t blankId = 0;
  std::int64_t sampleRate = 16000;
  std::int64_t maxModelSamples = 240000;
  std::int64_t chunkOverlapSamples = 32000;
  bool debugMode = false;
  float temperature = 1.0f;
  float blankBias = 0.0f;

  CtcKeywordSpotter(CtcModels models, std::int64_t blankId) : models(std::move(models)), blankId(blankId) {}

  // No minimum score: every term against -15; with one, s - max(0, n - 3) for n tokens. The
  // matrix is handed back in the result (move it in to spare the copy).
  SpotKeywordsResult spotKeywordsInLogProbs(LogProbs logProbs, double frameDuration,
                                            const CustomVocabularyContext& vocabulary,
                                            std::optional<float> minScore = std::nullopt) const;
  // Best per-token score of the sequence inside [start, end); minus infinity when it cannot fit.
  float scoreTokenSequence(const LogProbs& logProbs, const std::vector<std::int64_t>& tokenIds,
                           std::int64_t startFrame, std::int64_t endFrame) const;

  // Audio at `sampleRate`: one window up to `maxModelSamples`, overlapping windows beyond.
  ASRResultOf<SpotKeywordsResult> spotKeywords(std::span<const float> samples, const CustomVocabularyContext& vocabulary,
                                               std::optional<float> minScore = std::nullopt) const;
  // One window; samples past `maxModelSamples` are ignored.
  ASRResultOf<CtcLogProbResult> computeLogProbs(std::span<const float> samples) const;
  ASRResultOf<CtcLogProbResult> computeLogProbsChunked(std::span<const float> samples) const;

  // Divided by the temperature when it is not 1, log-softmax, then the blank lowered by the bias.
  static void logSoftmaxRow(std::vector<float>& row, std::int64_t blankId, float temperature, float blankBias);
  static LogProbs applyLogSoftmax(const LogProbs& raw, std::int64_t blankId, float temperature, float blankBias);
  // ln(exp(a) + exp(b)) - ln 2, element-wise over the shorter row: the mean in probability space.
  static void averageInProbabilitySpace(std::vector<float>& into, const std::vector<float>& other);

 private:
  SpotKeywordsResult termLoop(const LogProbs& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
                              std::optional<float> minScore) const;
};

}  // namespace vantrel
