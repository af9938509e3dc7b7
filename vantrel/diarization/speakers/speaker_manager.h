/*
 * Keeps speakers in one map keyed by string id, next to two numeric id counters, and offers
 * assignment, lookup, seeding, merging, removal and reporting over it. Lookups are const and hand
 * back ids, distances or copies, except speakerDatabase(), which exposes the live map. The tuning
 * thresholds are public members, so an owner can change them between calls. Several of the
 * mutating calls take a flag for permanent speakers, and its default is not the same in all of
 * them.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/diarization/speakers/speaker.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// The in-memory speaker database of the streaming diarizer: assigns each segment embedding to
// a known speaker or starts a new one. A plain value; its owner runs one operation at a time.
class SpeakerManager {
 public:
  // The helpers in SpeakerUtilities check that two embeddings agree in size, not that they have
  // this size.
  static constexpr std::size_t kEmbeddingSize = 256;

  // Test id before reading it, since it can be empty. distance has no default, so set it wherever
  // a Match is built.
  struct Match {
    std::optional<std::string> id;
    float distance;
  };

  struct Statistics {
    std::int64_t speakerCount = 0;
    float totalDuration = 0;
    float averageConfidence = 0;
    std::int64_t speakersWithHistory = 0;
  };

  SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                 float minEmbeddingUpdateDuration, const platform::Clock& clock = speakerClock());

  float speakerThreshold;
  float embeddingThreshold;
  float minSpeechDuration;
  float minEmbeddingUpdateDuration;

  // Returns the live map, not a snapshot. A reference to an entry survives inserts of other ids
  // but dangles once that entry is erased.
  const std::map<std::string, Speaker>& speakerDatabase() const { return speakerDatabase_; }
  std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
  std::int64_t highestSpeakerId() const { return highestSpeakerId_; }

  // --- assignment and lookup ---
  std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                       std::optional<float> threshold = std::nullopt);
  Match findClosestSpeaker(const std::vector<float>& embedding) const;
  void updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                             float distance);
  Match findSpeaker(const std::vector<float>& embedding, std::optional<float> threshold = std::nullopt) const;
  std::vector<std::pair<std::string, float>> findMatchingSpeakers(const std::vector<float>& embedding,
                                                                  std::optional<float> threshold = std::nullopt) const;

  // --- known speakers, reset and permanence ---
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                               bool preserveIfPermanent);
  // The flag defaults to false here but to true in the remove calls, so a bare reset() and a bare
  // removeSpeaker(id) pass opposite values.
  void reset(bool keepIfPermanent = false);
  void markAsPermanent(const std::string& id);
  void revokePermanence(const std::string& id);
  void revokeAllPermanence();
  std::vector<std::string> permanentSpeakerIds() const;

  // --- maintenance ---
  void mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                    const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
  std::vector<std::pair<std::string, std::string>> findMergeablePairs(std::optional<float> distanceThreshold,
                                                                      bool excludeIfBothPermanent = true) const;
  void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
  void removeInactiveSpeakers(platform::Date since, bool keepIfPermanent = true);
  // The argument type picks the overload: a double is a span in seconds, a Date is a point in
  // time.
  void removeInactiveSpeakers(double inactiveForSeconds, bool keepIfPermanent = true);
  void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent = true);
  void upsertSpeaker(const Speaker& speaker);
  void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                     const std::vector<float>& currentEmbedding, float duration,
                     const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                     std::optional<platform::Date> createdAt, std::optional<platform::Date> updatedAt,
                     bool isPermanent);

  // --- queries ---
  bool hasSpeaker(const std::string& id) const { return speakerDatabase_.count(id) != 0; }
  // The result is a copy, so edits to it do not reach the stored speaker.
  std::optional<Speaker> getSpeaker(const std::string& id) const;
  std::vector<Speaker> getAllSpeakers() const;
  std::int64_t speakerCount() const { return static_cast<std::int64_t>(speakerDatabase_.size()); }
  std::vector<std::string> speakerIds() const { return sortedSpeakerIds(); }
  std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;

  // --- corrections and statistics ---
  bool reassignSegment(const std::string& segmentId, const std::string& fromId, const std::string& toId);
  std::vector<std::string> sortedSpeakerIds() const;
  Statistics logGlobalStatistics() const;

 private:
  void noteNumericId(std::int64_t value);

  AppLogger logger_{"SpeakerManager"};
  // Not owned, so the clock must outlive this manager and its copies. A reference member would
  // rule out assigning one manager to another.
  const platform::Clock* clock_;
  // Ordered by string comparison, so iteration visits id "10" before id "2".
  std::map<std::string, Speaker> speakerDatabase_;
  // Starts one above highestSpeakerId_: a new manager reports 1 as next and 0 as highest.
  std::int64_t nextSpeakerId_ = 1;
  std::int64_t highestSpeakerId_ = 0;
};

}  // namespace vantrel
