/*
 * Measures distances between embeddings and turns them into assignment decisions, new speakers,
 * updated speakers and merged ones. No speaker state is kept here: histories and embeddings arrive
 * as arguments and go back in result structs, which the caller has to store. A new embedding must
 * pass validateEmbedding before it is blended or added to a history. Rejected input shows up as an
 * empty optional, a failure variant or an infinite distance. updateEmbedding blends one embedding
 * into the main one, while averageEmbeddings builds a main embedding from many; the
 * shouldRecalculate flags leave the choice of a rebuild to the caller.
 */
#include "vantrel/diarization/speakers/speaker_utilities.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vantrel/diarization/offline_reconstruction.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel::SpeakerUtilities {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A function-local static is built on first use, so it does not depend on the initialization order
// of other globals.
const AppLogger& logger() {
  static const AppLogger shared("SpeakerUtilities");
  return shared;
}

using ConstVector = Eigen::Map<const Eigen::VectorXf>;

// The map borrows the vector's storage: the vector must outlive it and must not be resized
// meanwhile.
ConstVector view(const std::vector<float>& values) {
  return ConstVector(values.data(), static_cast<Eigen::Index>(values.size()));
}

float sumOfSquares(const std::vector<float>& values) { return values.empty() ? 0.0f : view(values).squaredNorm(); }

RawEmbedding makeEntry(const std::string& segmentId, const std::vector<float>& embedding, platform::Date timestamp) {
  return RawEmbedding(segmentId, embedding, timestamp);
}

}  // namespace

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, platform::Date createdAt,
                                             platform::Date updatedAt)
    : id(std::move(id)),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {
  // The parameter id has been moved from by now, so the text is built from the member. Without a
  // name, id "7" becomes "Speaker 7"; a name that is present but empty is kept as it is.
  this->name = name ? std::move(*name) : "Speaker " + this->id;
}

// Accepts an embedding only if it is non-empty, longer than minMagnitude and finite throughout. A
// length exactly equal to minMagnitude is rejected.
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
  if (embedding.empty()) {
    logger().error("Empty embedding");
    return false;
  }
  const float norm = std::sqrt(sumOfSquares(embedding));
  // Written as a negation so that a NaN norm, for which every ordered comparison is false, is
  // rejected too.
  if (!(norm > minMagnitude)) {
    logger().warning("Low magnitude embedding: " + floatText(norm));
    return false;
  }
  // Still needed after the norm check, because an infinite component gives an infinite norm, which
  // passes it.
  for (float v : embedding) {
    if (!std::isfinite(v)) {
      logger().error("Embedding contains NaN or Inf");
      return false;
    }
  }
  return true;
}

// Identical directions give 0, perpendicular ones 1 and opposite ones 2. Empty, mismatched or
// zero-length input gives infinity, which fails every "less than" threshold and so can never count
// as a match.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) {
    logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count=" + std::to_string(b.size()));
    return kInfinity;
  }
  const auto va = view(a);
  const auto vb = view(b);
  const float dot = va.dot(vb);
  const float sa = va.squaredNorm();
  const float sb = vb.squaredNorm();
  if (!(sa > 0) || !(sb > 0)) {
    logger().warning("Zero magnitude embedding detected");
    return kInfinity;
  }
  float similarity;
  // Skips the square roots when both vectors are already unit length. The tolerance applies to the
  // squared norm, so a length may be off by about 0.0005.
  if (std::fabs(sa - 1.0f) <= 0.001f && std::fabs(sb - 1.0f) <= 0.001f) {
    similarity = dot;
  } else {
    similarity = dot / (std::sqrt(sa) * std::sqrt(sb));
  }
  // Rounding can push the similarity slightly outside [-1, 1]; both ends are clamped to keep the
  // distance within [0, 2].
  if (similarity <= -1.0f) return 2.0f;
  return 1.0f - std::min(similarity, 1.0f);
}

// Linear scan that returns a copy of the nearest speaker. With no speakers, or none that can be
// compared, the speaker stays empty and the distance infinite.
ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& speakers) {
  ClosestSpeaker best{std::nullopt, kInfinity};
  for (const auto& speaker : speakers) {
    const float distance = cosineDistance(embedding, speaker.currentEmbedding);
    // The strict comparison keeps the earlier speaker on a tie and never selects one at infinite
    // distance.
    if (distance < best.distance) {
      best.distance = distance;
      best.speaker = speaker;
    }
  }
  return best;
}

// Assignment and update are decided separately, so a segment can be credited to a speaker without
// altering that speaker's embedding. With the standard config, distance 0.5 and duration 5 assigns
// but does not update, because 0.5 exceeds 0.45.
AssignmentDecision makeAssignmentDecision(float distance, float duration, const AssignmentConfig& config) {
  AssignmentDecision decision;
  decision.confidence = 1.0f - distance;
  // This branch comes first so that a very close match skips the minimum segment duration:
  // distance 0.1 with duration 0.5 is still assigned under the standard config, only without an
  // update.
  if (distance < 0.2f) {
    decision.shouldAssign = true;
    decision.shouldUpdate = !(config.minSpeakerDuration > duration);
    decision.reason = "Very high confidence match";
  } else if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
    decision.shouldAssign = true;
    decision.shouldUpdate = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
    decision.reason = "Sufficient confidence and duration";
  } else if (distance < config.maxDistanceForAssignment) {
    decision.reason = "Duration too short";
  } else {
    decision.reason = "Distance too far";
  }
  return decision;
}

// The duration is checked before the embedding, so input that fails both reports the duration. On
// success the embedding is returned normalized.
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config, const platform::Clock& clock) {
  // The negated form also turns away a NaN duration.
  if (!(config.minSpeakerDuration <= duration)) {
    return SpeakerCreationFailure{"Duration " + floatText(duration) + " < minimum " +
                                  floatText(config.minSpeakerDuration)};
  }
  if (!validateEmbedding(embedding, 0.1f)) return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
  const platform::Date createdAt = clock.date();
  const platform::Date updatedAt = clock.date();
  return SpeakerCreationParams(id, name, duration, l2Normalized(embedding), createdAt, updatedAt);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config,
                                     const platform::Clock& clock) {
  auto result = validateSpeakerCreation(id, name, duration, embedding, config, clock);
  if (auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
    logger().error("Failed to create speaker: " + failure->reason);
    return std::nullopt;
  }
  const auto& params = std::get<SpeakerCreationParams>(result);
  return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt, false,
                 clock);
}

// Drops entries from the front until the new one fits, then appends it: five entries with maxCount
// 3 shrink to two and end as three. A rejected embedding yields nullopt without the history, so a
// caller that moved its vector in does not get it back.
std::optional<AppendedHistory> appendRawEmbedding(std::vector<RawEmbedding> history, const std::string& segmentId,
                                                  const std::vector<float>& embedding, platform::Date timestamp,
                                                  int maxCount) {
  if (!validateEmbedding(embedding, 0.1f)) {
    logger().warning("Invalid embedding for segment " + segmentId);
    return std::nullopt;
  }
  RawEmbedding entry = makeEntry(segmentId, embedding, timestamp);
  // A limit below one keeps only the new entry.
  const size_t limit = static_cast<size_t>(std::max(maxCount, 1));
  while (history.size() >= limit) history.erase(history.begin());
  history.push_back(std::move(entry));
  const bool recalculate = history.size() > 2;
  return AppendedHistory{std::move(history), recalculate};
}

// Removes only the first entry with this segment id. If there is none, the history comes back
// unchanged and removed is empty.
RemovedEmbedding removeRawEmbedding(const std::string& segmentId, std::vector<RawEmbedding> history) {
  auto found = std::find_if(history.begin(), history.end(),
                            [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
  if (found == history.end()) return RemovedEmbedding{std::nullopt, std::move(history), false};
  // Copied before the erase, which invalidates the iterator.
  RawEmbedding removed = *found;
  history.erase(found);
  const bool recalculate = !history.empty();
  return RemovedEmbedding{std::move(removed), std::move(history), recalculate};
}

// Works on copies, so the speaker changes only when the caller stores the result. A segment that
// is too short or fails validation gives nullopt. A main embedding of a different size does not:
// the history and duration are still filled in, and only updatedMainEmbedding is empty.
std::optional<SpeakerUpdateResult> computeSpeakerUpdate(const std::vector<float>& mainEmbedding,
                                                        const std::vector<RawEmbedding>& rawEmbeddings,
                                                        const std::vector<float>& embedding,
                                                        const std::string& segmentId, float duration,
                                                        float segmentDuration, float alpha, float minSegmentDuration,
                                                        const platform::Clock& clock) {
  if (minSegmentDuration > segmentDuration) return std::nullopt;
  if (!validateEmbedding(embedding, 0.1f)) return std::nullopt;
  const std::vector<float> normalized = l2Normalized(embedding);
  const platform::Date now = clock.date();
  if (!validateEmbedding(normalized, 0.1f)) {
    logger().warning("Invalid embedding for segment " + segmentId);
    return std::nullopt;
  }
  SpeakerUpdateResult result;
  result.updatedRawEmbeddings = rawEmbeddings;
  // At most one entry is dropped, so the history stays within the limit only if it came in within
  // it.
  if (result.updatedRawEmbeddings.size() >= Speaker::kMaxRawEmbeddings) {
    result.updatedRawEmbeddings.erase(result.updatedRawEmbeddings.begin());
  }
  result.updatedRawEmbeddings.push_back(makeEntry(segmentId, normalized, now));
  result.updatedMainEmbedding = updateEmbedding(mainEmbedding, normalized, alpha);
  result.updatedDuration = duration + segmentDuration;
  result.shouldRecalculate = result.updatedRawEmbeddings.size() > 2;
  return result;
}

// alpha is the weight of the current embedding. With alpha 0.9, current (1, 0) and next (0, 1)
// blend to (0.9, 0.1), which normalizes to about (0.994, 0.110).
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& next,
                                                  float alpha) {
  if (current.empty() || current.size() != next.size() || !validateEmbedding(next, 0.1f)) {
    logger().error("Invalid embeddings for update");
    return std::nullopt;
  }
  // Both sides are normalized first so that alpha weighs directions, whatever the lengths of the
  // inputs.
  const std::vector<float> a = l2Normalized(current);
  const std::vector<float> b = l2Normalized(next);
  std::vector<float> blended(a.size());
  for (size_t i = 0; i < a.size(); ++i) blended[i] = alpha * a[i] + (1 - alpha) * b[i];
  return l2Normalized(blended);
}

// Joins both histories, trims them to maxCount and averages what is left. A maxCount of zero or
// less empties the history and leaves mainEmbedding unset. The duration is the full sum even when
// entries are dropped.
MergedSpeakerData mergeSpeakerData(const std::vector<RawEmbedding>& historyA, const std::vector<RawEmbedding>& historyB,
                                   int maxCount, float durationA, float durationB) {
  MergedSpeakerData merged;
  merged.history = historyA;
  merged.history.insert(merged.history.end(), historyB.begin(), historyB.end());
  const size_t limit = static_cast<size_t>(std::max(maxCount, 0));
  if (limit < merged.history.size()) {
    // Sorting newest first makes the erase below drop the oldest entries; equal timestamps keep A
    // ahead of B. When nothing has to be trimmed, the order stays A then B.
    std::stable_sort(merged.history.begin(), merged.history.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
    merged.history.erase(merged.history.begin() + static_cast<std::ptrdiff_t>(limit), merged.history.end());
  }
  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(merged.history.size());
  for (const auto& entry : merged.history) embeddings.push_back(entry.embedding);
  merged.mainEmbedding = averageEmbeddings(embeddings);
  merged.duration = durationA + durationB;
  return merged;
}

// The first embedding sets the dimension. (1, 0) and (0, 1) average to (0.5, 0.5), which
// normalizes to about (0.707, 0.707).
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
  if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
  const size_t dimension = embeddings.front().size();
  std::vector<float> sum(dimension, 0.0f);
  size_t count = 0;
  for (const auto& vector : embeddings) {
    // Other sizes are skipped. The first embedding always matches itself, so count is at least one
    // at the division below.
    if (vector.size() != dimension) continue;
    for (size_t i = 0; i < dimension; ++i) sum[i] += vector[i];
    ++count;
  }
  for (float& v : sum) v /= static_cast<float>(count);
  return l2Normalized(sum);
}

}  // namespace vantrel::SpeakerUtilities
