/*
 * Builds, derives and checks the settings of the offline diarizer. fromFlat() spreads a flat set
 * of options over the nested groups, and the with... methods return changed copies, leaving the
 * original as it was. None of these check their values; that is left to validate(), which reports
 * the first broken rule with the offending number in the text for many of them. The sample counts
 * are computed from the current settings on each call.
 */
#include "vantrel/diarization/offline_diarizer_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/json/json_writer.h"

namespace vantrel {

namespace {

// Saturates instead of overflowing; such configurations never reach the stages.
int64_t truncatedInteger(double value) {
  // Converting a NaN or an out-of-range double to an integer is undefined behaviour, so these
  // cases are handled before the cast.
  if (std::isnan(value)) return 0;
  // As a double this literal rounds up to 2^63, one more than the largest int64_t, hence the
  // comparison with >= below.
  constexpr double kLimit = 9223372036854775807.0;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

using Error = OfflineDiarizationError;

}  // namespace

std::string shortestText(double value) { return platform::json::swiftDescription(value); }

std::string shortestText(float value) {
  // These must go first, as "nan" and "inf" hold neither a point nor an "e" and would get ".0"
  // appended.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // Whole numbers keep a decimal part, so 1 reads "1.0", while an exponent form such as "1e+20"
  // stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

int64_t OfflineDiarizerConfig::Segmentation::chunkSize() const {
  // Length of the window in samples, with any fraction dropped: 10 s at 16000 Hz give 160000.
  return truncatedInteger(windowDurationSeconds * static_cast<double>(sampleRate));
}

int64_t OfflineDiarizerConfig::Segmentation::stepSize() const {
  // A ratio of 0.25 of 160000 samples gives a step of 40000. The lower bound of 1 keeps a tiny
  // ratio from truncating to a step of zero.
  return std::max<int64_t>(1, truncatedInteger(stepRatio * static_cast<double>(chunkSize())));
}

// Settings that are not assigned here, such as the speaker counts and zeroVoteReembed, keep their
// defaults.
OfflineDiarizerConfig OfflineDiarizerConfig::fromFlat(const Flat& flat) {
  OfflineDiarizerConfig config;
  config.clustering.threshold = flat.clusteringThreshold;
  config.clustering.warmStartFa = flat.warmStartFa;
  config.clustering.warmStartFb = flat.warmStartFb;
  config.segmentation.windowDurationSeconds = flat.windowDuration;
  config.segmentation.sampleRate = flat.sampleRate;
  config.segmentation.stepRatio = flat.stepRatio;
  config.embedding.batchSize = flat.embeddingBatchSize;
  config.embedding.excludeOverlap = flat.embeddingExcludeOverlap;
  config.embedding.minSegmentDurationSeconds = flat.minSegmentDuration;
  config.embedding.skipStrategy = flat.embeddingSkipStrategy;
  config.postProcessing.minGapDurationSeconds = flat.minGapDuration;
  config.postProcessing.exclusiveSegments = flat.exclusiveSegments;
  config.segmentation.speechOnsetThreshold = flat.speechOnsetThreshold;
  config.segmentation.speechOffsetThreshold = flat.speechOffsetThreshold;
  config.segmentation.minDurationOn = flat.minDurationOn;
  config.segmentation.minDurationOff = flat.minDurationOff;
  config.vbx.maxIterations = flat.maxVBxIterations;
  config.vbx.convergenceTolerance = flat.convergenceTolerance;
  config.exportOptions.embeddingsPath = flat.embeddingsPath;
  return config;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakerRange(std::optional<int64_t> min,
                                                              std::optional<int64_t> max) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.minSpeakers = min;
  copy.clustering.maxSpeakers = max;
  // A range and an exact count exclude each other, so setting one clears the other. An empty min
  // or max removes that bound.
  copy.clustering.numSpeakers.reset();
  return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakerCount(int64_t count) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.numSpeakers = count;
  copy.clustering.minSpeakers.reset();
  copy.clustering.maxSpeakers.reset();
  return copy;
}

// Every comparison is written as "passes when", so that a NaN fails its rule.
platform::Result<void, OfflineDiarizationError> OfflineDiarizerConfig::validate() const {
  // The rules run in order and the first failure is returned, so a configuration with several
  // mistakes shows them one at a time.
  const double threshold = clustering.threshold;
  if (!(threshold > 0 && threshold <= 1.4142135623730951)) {
    return platform::fail(Error::invalidConfiguration(
        "clustering.threshold must be within (0, sqrt(2)], got " + shortestText(threshold)));
  }
  // Both factors are tested together, and the message shows both since either may be the cause.
  if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0)) {
    return platform::fail(Error::invalidConfiguration(
        "clustering warm-start Fa/Fb must be positive (Fa=" + shortestText(clustering.warmStartFa) +
        ", Fb=" + shortestText(clustering.warmStartFb) + ")"));
  }
  if (!(segmentation.windowDurationSeconds > 0)) {
    return platform::fail(Error::invalidConfiguration(
        "segmentation.windowDurationSeconds must be positive, got " +
        shortestText(segmentation.windowDurationSeconds)));
  }
  if (!(segmentation.sampleRate >= 1)) {
    return platform::fail(Error::invalidConfiguration("sampleRate must be positive"));
  }
  if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1)) {
    return platform::fail(Error::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " +
                                                      shortestText(segmentation.stepRatio)));
  }
  // Batch size failures have their own error kind, which lets a caller tell them from the other
  // rules without reading the text.
  if (!(embedding.batchSize >= 1)) {
    return platform::fail(Error::invalidBatchSize("embeddingBatchSize must be > 0"));
  }
  if (!(embedding.batchSize <= 32)) {
    return platform::fail(Error::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits"));
  }
  if (!(vbx.maxIterations >= 1)) {
    return platform::fail(
        Error::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations)));
  }
  if (!(vbx.convergenceTolerance > 0)) {
    return platform::fail(Error::invalidConfiguration("convergenceTolerance must be positive"));
  }
  // From here on the durations may be zero, unlike the window length above.
  if (!(embedding.minSegmentDurationSeconds >= 0)) {
    return platform::fail(Error::invalidConfiguration("embedding.minSegmentDuration must be >= 0"));
  }
  if (!(postProcessing.minGapDurationSeconds >= 0)) {
    return platform::fail(Error::invalidConfiguration("minGapDuration must be >= 0"));
  }
  if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
    return platform::fail(Error::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                                      shortestText(zeroVoteReembed.minDurationSeconds)));
  }
  if (!(segmentation.minDurationOn >= 0)) {
    return platform::fail(Error::invalidConfiguration("segmentation.minDurationOn must be >= 0"));
  }
  if (!(segmentation.minDurationOff >= 0)) {
    return platform::fail(Error::invalidConfiguration("segmentation.minDurationOff must be >= 0"));
  }
  const float onset = segmentation.speechOnsetThreshold;
  if (!(onset >= 0 && onset <= 1)) {
    return platform::fail(
        Error::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + shortestText(onset)));
  }
  const float offset = segmentation.speechOffsetThreshold;
  // The upper limit is the onset itself, which has to be checked first so that a bad onset is
  // reported under its own name. With an onset of 0.5, an offset of 0.5 passes and 0.6 fails.
  if (!(offset >= 0 && offset <= onset)) {
    return platform::fail(Error::invalidConfiguration(
        "speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + shortestText(offset)));
  }
  return {};
}

}  // namespace vantrel
