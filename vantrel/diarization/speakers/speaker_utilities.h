/*
 * Declares the steps that take a segment embedding from validation and distance through assignment
 * to creating, updating or merging a speaker, with the result types that carry each outcome. The
 * functions take their inputs by value or const reference and return new data, so nothing changes
 * in a speaker until the caller stores a result. Functions that read the time accept a clock,
 * which lets a caller control the timestamps.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/diarization/speakers/speaker.h"

// Stateless operations on speaker embeddings shared by the speaker database and its clients.
namespace vantrel::SpeakerUtilities {

// Limits for makeAssignmentDecision and speaker creation. The assignment distance is exclusive,
// while the update distance and both durations are inclusive. Distances below 0.2 are assigned
// without regard to the distance limits or minSegmentDuration.
struct AssignmentConfig {
  float maxDistanceForAssignment;
  float maxDistanceForUpdate;
  // Used twice: as the least duration that may create a speaker and as the least that may update
  // one.
  float minSpeakerDuration;
  float minSegmentDuration;

  static AssignmentConfig standard() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
  // Differs from standard() only in the assignment distance: a segment of duration 2 at distance
  // 0.6 is assigned there but not here.
  static AssignmentConfig strict() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
};

struct AssignmentDecision {
  bool shouldAssign = false;
  bool shouldUpdate = false;
  // One minus the distance, so it is negative beyond distance 1 and minus infinity when the
  // embeddings could not be compared.
  float confidence = 0;
  std::string reason;
};

// The constructor does not validate or normalize; validateSpeakerCreation does both before it
// builds one.
struct SpeakerCreationParams {
  SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                        platform::Date createdAt, platform::Date updatedAt);
  std::string id;
  std::string name;
  float duration;
  std::vector<float> embedding;
  platform::Date createdAt;
  platform::Date updatedAt;
};

struct SpeakerCreationFailure {
  std::string reason;
};
using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
  // Empty when the main embedding was empty or differed in size from the new one, even though the
  // other fields are filled in. Check it before use.
  std::optional<std::vector<float>> updatedMainEmbedding;
  std::vector<RawEmbedding> updatedRawEmbeddings;
  float updatedDuration = 0;
  bool shouldRecalculate = false;
};

// Holds a copy of the speaker, so changing it leaves the searched list alone. An empty speaker
// goes with an infinite distance.
struct ClosestSpeaker {
  std::optional<Speaker> speaker;
  float distance;
};

struct RemovedEmbedding {
  std::optional<RawEmbedding> removed;
  std::vector<RawEmbedding> history;
  // True while any entry remains, unlike the append and update results, which need more than two
  // entries. It is false if nothing was removed.
  bool shouldRecalculate = false;
};

struct AppendedHistory {
  std::vector<RawEmbedding> history;
  bool shouldRecalculate = false;
};

struct MergedSpeakerData {
  std::vector<RawEmbedding> history;
  // Empty if no entries were left to average.
  std::optional<std::vector<float>> mainEmbedding;
  float duration = 0;
};

bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude = 0.1f);
// 1 - cosine similarity in [0, 2]; +infinity when the two cannot be compared.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& speakers);
AssignmentDecision makeAssignmentDecision(float distance, float duration, const AssignmentConfig& config);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config,
                                              const platform::Clock& clock = speakerClock());
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config,
                                     const platform::Clock& clock = speakerClock());
// The history is taken by value, so a caller can move its vector in to avoid a copy.
std::optional<AppendedHistory> appendRawEmbedding(std::vector<RawEmbedding> history, const std::string& segmentId,
                                                  const std::vector<float>& embedding, platform::Date timestamp,
                                                  int maxCount);
RemovedEmbedding removeRawEmbedding(const std::string& segmentId, std::vector<RawEmbedding> history);
std::optional<SpeakerUpdateResult> computeSpeakerUpdate(const std::vector<float>& mainEmbedding,
                                                        const std::vector<RawEmbedding>& rawEmbeddings,
                                                        const std::vector<float>& embedding,
                                                        const std::string& segmentId, float duration,
                                                        float segmentDuration, float alpha, float minSegmentDuration,
                                                        const platform::Clock& clock = speakerClock());
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& next,
                                                  float alpha);
MergedSpeakerData mergeSpeakerData(const std::vector<RawEmbedding>& historyA, const std::vector<RawEmbedding>& historyB,
                                   int maxCount, float durationA, float durationB);
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace vantrel::SpeakerUtilities
