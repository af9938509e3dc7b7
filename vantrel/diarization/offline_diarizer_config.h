/*
 * Holds the settings of an offline diarization run as nested structs whose member initialisers are
 * the defaults, so an empty-braced config is already complete. Values can be set on the nested
 * structs, through the accessors that return references to them, or in a flat form that is
 * converted in one go. Nothing is checked on assignment. The pipeline takes its own copy at the
 * start of a run and calls validate() on it before any other work.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "vantrel/diarization/offline_diarization_error.h"

namespace vantrel {

struct OfflineDiarizerConfig {
  struct Segmentation {
    double windowDurationSeconds = 10.0;
    // File input is requested at this rate. Samples passed in as a vector carry no rate, so they
    // must already match it. With the defaults, a 10.0 s window is 160000 samples.
    int64_t sampleRate = 16000;
    double minDurationOn = 0.0;
    double minDurationOff = 0.0;
    double stepRatio = 0.2;
    float speechOnsetThreshold = 0.5f;
    float speechOffsetThreshold = 0.5f;

    // Window length in samples.
    int64_t chunkSize() const;
    // Hop between window starts in samples, at least 1.
    int64_t stepSize() const;
    static Segmentation defaultValue() { return {}; }
  };

  // A tagged value: the threshold has meaning just for maskSimilarity, and none() leaves it at 0.
  struct EmbeddingSkipStrategy {
    enum class Kind { none, maskSimilarity };
    Kind kind = Kind::none;
    float threshold = 0;

    static EmbeddingSkipStrategy none() { return {}; }
    // The braces fill the fields by position, so kind must stay declared before threshold.
    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
  };

  struct Embedding {
    int64_t batchSize = 32;
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;
    EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();
    static Embedding defaultValue() { return {}; }
  };

  struct Clustering {
    double threshold = 0.6;
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    // An empty optional means the caller gave no constraint, which differs from any number, zero
    // included.
    std::optional<int64_t> minSpeakers;
    std::optional<int64_t> maxSpeakers;
    std::optional<int64_t> numSpeakers;
    static Clustering defaultValue() { return {}; }
  };

  struct VBx {
    int64_t maxIterations = 20;
    double convergenceTolerance = 0.0001;
    static VBx defaultValue() { return {}; }
  };

  struct PostProcessing {
    double minGapDurationSeconds = 0.1;
    bool exclusiveSegments = true;
    static PostProcessing defaultValue() { return {}; }
  };

  // Takes effect when clustering yields at least one centroid; the manager then hands
  // reconstruction a callback that embeds a time span again.
  struct ZeroVoteReembed {
    bool enabled = false;
    double minDurationSeconds = 0.4;
    static ZeroVoteReembed defaultValue() { return {}; }
  };

  struct Export {
    // Empty means no export. When a path is set, a failed export fails the whole run.
    std::optional<std::string> embeddingsPath;
    static Export defaultValue() { return {}; }
  };

  // The shortcut parameters in their fixed order; each defaults to its nested default.
  struct Flat {
    // Brace initialisation is positional and many neighbours share a type, so a field inserted in
    // the middle would silently shift the arguments after it.
    double clusteringThreshold = Clustering{}.threshold;
    double warmStartFa = Clustering{}.warmStartFa;
    double warmStartFb = Clustering{}.warmStartFb;
    double windowDuration = Segmentation{}.windowDurationSeconds;
    int64_t sampleRate = Segmentation{}.sampleRate;
    double stepRatio = Segmentation{}.stepRatio;
    int64_t embeddingBatchSize = Embedding{}.batchSize;
    bool embeddingExcludeOverlap = Embedding{}.excludeOverlap;
    double minSegmentDuration = Embedding{}.minSegmentDurationSeconds;
    EmbeddingSkipStrategy embeddingSkipStrategy = Embedding{}.skipStrategy;
    double minGapDuration = PostProcessing{}.minGapDurationSeconds;
    bool exclusiveSegments = PostProcessing{}.exclusiveSegments;
    float speechOnsetThreshold = Segmentation{}.speechOnsetThreshold;
    float speechOffsetThreshold = Segmentation{}.speechOffsetThreshold;
    double minDurationOn = Segmentation{}.minDurationOn;
    double minDurationOff = Segmentation{}.minDurationOff;
    int64_t maxVBxIterations = VBx{}.maxIterations;
    double convergenceTolerance = VBx{}.convergenceTolerance;
    // Speaker counts, zero-vote re-embedding and exposeChunkEmbeddings have no counterpart here
    // and must be set on the converted config.
    std::optional<std::string> embeddingsPath;
  };

  Segmentation segmentation;
  Embedding embedding;
  Clustering clustering;
  VBx vbx;
  PostProcessing postProcessing;
  ZeroVoteReembed zeroVoteReembed;
  Export exportOptions;
  bool exposeChunkEmbeddings = false;

  static OfflineDiarizerConfig defaultValue() { return {}; }
  static OfflineDiarizerConfig fromFlat(const Flat& flat);

  // Both are const and return a new config, so the result must be kept; the receiver stays as it
  // was.
  OfflineDiarizerConfig withSpeakerRange(std::optional<int64_t> min, std::optional<int64_t> max) const;
  OfflineDiarizerConfig withSpeakerCount(int64_t count) const;

  // The first violated rule, checked in a fixed order.
  platform::Result<void, OfflineDiarizationError> validate() const;

  // These references point into this object and must not outlive it. They need a non-const config,
  // so a holder of a const one reads the nested fields instead.
  double& windowDuration() { return segmentation.windowDurationSeconds; }
  int64_t& sampleRate() { return segmentation.sampleRate; }
  double& minDurationOn() { return segmentation.minDurationOn; }
  double& minDurationOff() { return segmentation.minDurationOff; }
  double& stepRatio() { return segmentation.stepRatio; }
  float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
  float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
  int64_t& embeddingBatchSize() { return embedding.batchSize; }
  bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
  double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
  EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
  double& clusteringThreshold() { return clustering.threshold; }
  double& warmStartFa() { return clustering.warmStartFa; }
  double& warmStartFb() { return clustering.warmStartFb; }
  int64_t& maxVBxIterations() { return vbx.maxIterations; }
  double& convergenceTolerance() { return vbx.convergenceTolerance; }
  double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
  bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
  std::optional<std::string>& embeddingsPath() { return exportOptions.embeddingsPath; }
};

// The shortest decimal text that reads back as the same value, "2.0" for whole values.
std::string shortestText(double value);
// Needed beside the double overload: 0.1f widened to double would print as 0.10000000149011612
// instead of 0.1.
std::string shortestText(float value);

}  // namespace vantrel
