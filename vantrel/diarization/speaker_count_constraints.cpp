/*
 * Turns optional speaker-count requests into one lower and one upper limit that fit the number of
 * embeddings, settling contradictions by lowering the minimum instead of failing.
 */
#include "vantrel/diarization/speaker_count_constraints.h"

#include <algorithm>
#include <string>

#include "vantrel/shared/app_logger.h"

namespace vantrel {
namespace {

const AppLogger& constraintsLogger() {
  static const AppLogger logger("SpeakerCountConstraints");
  return logger;
}

// Results lie between 1 and count, except that a count of 0 still gives 1: limit(5, 0) takes the
// smaller value, 0, and returns 1.
int64_t limit(int64_t value, int64_t count) {
  value = std::min(value, count);
  return value < 2 ? 1 : value;
}

}  // namespace

ResolvedSpeakerConstraints SpeakerCountConstraints::resolve(int64_t count, std::optional<int64_t> numSpeakers,
                                                            std::optional<int64_t> minSpeakers,
                                                            std::optional<int64_t> maxSpeakers) {
  int64_t upper = limit(numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : count, count);
  int64_t lower = limit(numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1, count);
  if (upper < lower) {
    constraintsLogger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" +
                                std::to_string(upper) + "); clamping minSpeakers to " + std::to_string(upper));
    lower = upper;
  }
  // A given numSpeakers makes both limits equal, so the fallback is only taken when it is absent.
  // With count 10, minimum 8 and maximum 3, all three results are 3.
  ResolvedSpeakerConstraints resolved{lower == upper ? std::optional<int64_t>(lower) : numSpeakers, lower, upper};
  constraintsLogger().debug("Resolved constraints: numSpeakers=" +
                            (resolved.numSpeakers ? std::to_string(*resolved.numSpeakers) : std::string("nil")) +
                            ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
  return resolved;
}

}  // namespace vantrel
