/*
 * Matches incoming embeddings to known voices and creates a speaker when none is close enough.
 * assignSpeaker is the main path: it normalises, scans speakerDatabase_ for the closest record,
 * then either updates that record or adds one under the next number. The counters nextSpeakerId_
 * and highestSpeakerId_ are shared with upsertSpeaker, initializeKnownSpeakers and reset, so a new
 * way of inserting records must move them too, or a later speaker could take an id in use. Lookups
 * return copies, and isPermanent protects a record only in calls whose flag asks for it.
 */
#include "vantrel/diarization/speakers/speaker_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "vantrel/diarization/offline_reconstruction.h"
#include "vantrel/diarization/speakers/speaker_utilities.h"

namespace vantrel {

namespace {

// Stands for no match. It exceeds any finite distance, so the first finite one wins in
// findClosestSpeaker.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

// Counters saturate instead of wrapping.
std::int64_t plusOne(std::int64_t value) { return value == kMaxId ? kMaxId : value + 1; }

std::string printf1(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

// Only the clock's address is kept, so the clock must outlive the manager.
SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration, const platform::Clock& clock)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration),
      clock_(&clock) {}

// Moves the counters up, never down. From 0 and 1, the value 12 gives 12 and 13; a later 5 or a
// negative id changes nothing.
void SpeakerManager::noteNumericId(std::int64_t value) {
  highestSpeakerId_ = std::max(highestSpeakerId_, value);
  nextSpeakerId_ = std::max(nextSpeakerId_, plusOne(value));
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     std::optional<float> threshold) {
  if (embedding.size() != kEmbeddingSize) {
    logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return std::nullopt;
  }
  const std::vector<float> normalized = l2Normalized(embedding);
  const float limit = threshold.value_or(speakerThreshold);
  const Match closest = findClosestSpeaker(normalized);
  // The match must be strictly below the limit. speechDuration is not checked on this path, so
  // even a very short segment can join a known speaker.
  if (closest.id && closest.distance < limit) {
    updateExistingSpeaker(*closest.id, normalized, speechDuration, closest.distance);
    return getSpeaker(*closest.id);
  }
  // Written as a negated comparison so that a NaN duration is turned away too.
  if (!(minSpeechDuration <= speechDuration)) {
    logger_.debug("Audio segment too short (" + floatText(speechDuration) + "s) to create new speaker");
    return std::nullopt;
  }
  const std::int64_t number = nextSpeakerId_;
  const std::string id = std::to_string(number);
  // plusOne stops at kMaxId, so that one number can come up twice. Without this check
  // insert_or_assign would replace the speaker already holding it.
  if (number == kMaxId && speakerDatabase_.count(id)) {
    logger_.error("No speaker id left for a new speaker");
    return std::nullopt;
  }
  nextSpeakerId_ = plusOne(number);
  highestSpeakerId_ = std::max(highestSpeakerId_, number);
  Speaker speaker(id, "Speaker " + id, normalized, speechDuration, std::nullopt, std::nullopt, false, *clock_);
  const platform::Date now = clock_->date();
  speaker.createdAt = now;
  speaker.updatedAt = now;
  // Starts the history with the founding embedding, so that later rebuilds of the main embedding
  // count it.
  speaker.addRawEmbedding(RawEmbedding(randomUuidText(), normalized, clock_->date()), *clock_);
  speakerDatabase_.insert_or_assign(id, speaker);
  logger_.info("Created new speaker " + id + " (distance to closest: " + floatText(closest.distance) + ")");
  return speakerDatabase_.at(id);
}

// Full scan with a strict comparison: on a tie the first record met wins, and a NaN distance is
// never chosen. An empty database gives no id and an infinite distance.
SpeakerManager::Match SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
  Match best{std::nullopt, kInfinity};
  for (const auto& [id, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    if (distance < best.distance) {
      best.distance = distance;
      best.id = id;
    }
  }
  return best;
}

void SpeakerManager::updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                                           float distance) {
  auto found = speakerDatabase_.find(id);
  if (found == speakerDatabase_.end()) {
    logger_.error("Speaker " + id + " not found in database");
    return;
  }
  Speaker& speaker = found->second;
  // With speakerThreshold 0.6 and embeddingThreshold 0.4, a distance of 0.5 adds to the speaker's
  // duration but leaves its embedding, history and updateCount alone, while 0.3 also shifts the
  // voice. This keeps doubtful matches from pulling the embedding away.
  if (distance < embeddingThreshold) {
    if (!hasSpeakerEnergy(embedding)) return;
    speaker.updateMainEmbedding(duration, embedding, randomUuidText(), 0.9f, *clock_);
    // updateMainEmbedding has already added the duration; going on would count the segment twice.
    return;
  }
  speaker.duration += duration;
  speaker.updatedAt = clock_->date();
}

// A distance equal to the threshold counts as found here, whereas assignSpeaker needs a smaller
// one. The embedding is compared as given, without a size check or normalising.
SpeakerManager::Match SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                  std::optional<float> threshold) const {
  const Match closest = findClosestSpeaker(embedding);
  if (closest.id && closest.distance <= threshold.value_or(speakerThreshold)) return closest;
  return {std::nullopt, kInfinity};
}

std::vector<std::pair<std::string, float>> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                                                std::optional<float> threshold) const {
  const float limit = threshold.value_or(speakerThreshold);
  std::vector<std::pair<std::string, float>> matches;
  for (const auto& [id, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    if (distance <= limit) matches.emplace_back(id, distance);
  }
  // Nearest first; equal distances keep the order in which the map gave them.
  std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return matches;
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
  // After a reset the loop can still meet stored ids: permanent records that were kept, and ids
  // listed twice. These take the overwrite branch, where a permanent record stays if
  // preserveIfPermanent is set and otherwise the later entry wins.
  if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
  std::int64_t largest = 0;
  for (const auto& incoming : speakers) {
    const std::string& id = incoming.id;
    if (incoming.currentEmbedding.size() != kEmbeddingSize) {
      logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                      std::to_string(incoming.currentEmbedding.size()));
      continue;
    }
    auto stored = speakerDatabase_.find(id);
    if (stored == speakerDatabase_.end()) {
      speakerDatabase_.insert_or_assign(id, incoming);
    } else if (mode == SpeakerInitializationMode::skip) {
      logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
      continue;
    } else if (mode == SpeakerInitializationMode::merge) {
      if (stored->second.isPermanent && preserveIfPermanent) {
        logger_.warning("Failed to merge Speaker " + id + " into Speaker " + stored->second.id +
                        " because the existing speaker is permanent. Skipping");
        continue;
      }
      logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
      // The incoming name replaces the stored one; the id and the permanent flag stay.
      stored->second.mergeWith(incoming, incoming.name, *clock_);
    } else {
      if (stored->second.isPermanent && preserveIfPermanent) {
        logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
        continue;
      }
      logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
      stored->second = incoming;
    }
    // Reached only for entries that were stored or merged. A skipped id needs no counting, as it
    // is either in the database already or has been turned away.
    if (auto numeric = parseNumericId(id)) largest = std::max(largest, *numeric);
    logger_.info("Initialized known speaker: " + id + " with " + std::to_string(incoming.rawEmbeddings.size()) +
                 " raw embeddings");
  }
  highestSpeakerId_ = std::max(highestSpeakerId_, largest);
  nextSpeakerId_ = std::max(nextSpeakerId_, plusOne(largest));
  logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
               " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// Keeping permanent speakers means the counters are worked out again from the survivors: with "3"
// and "guest" left, highest becomes 3 and next 4. Ids that are not numbers do not count.
void SpeakerManager::reset(bool keepIfPermanent) {
  if (!keepIfPermanent) {
    speakerDatabase_.clear();
    nextSpeakerId_ = 1;
    highestSpeakerId_ = 0;
  } else {
    std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
    highestSpeakerId_ = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
      if (auto numeric = parseNumericId(id)) highestSpeakerId_ = std::max(highestSpeakerId_, *numeric);
    }
    nextSpeakerId_ = plusOne(highestSpeakerId_);
  }
  logger_.info("Speaker database reset");
}

void SpeakerManager::markAsPermanent(const std::string& id) {
  auto found = speakerDatabase_.find(id);
  if (found == speakerDatabase_.end()) {
    logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
    return;
  }
  logger_.info("Marking speaker " + id + " as permanent.");
  found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
  auto found = speakerDatabase_.find(id);
  if (found == speakerDatabase_.end()) {
    logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
    return;
  }
  logger_.info("Revoking permanence from speaker " + id + ".");
  found->second.isPermanent = false;
}

void SpeakerManager::revokeAllPermanence() {
  for (auto& [id, speaker] : speakerDatabase_) speaker.isPermanent = false;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, speaker] : speakerDatabase_) {
    if (speaker.isPermanent) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Nothing happens, and nothing is logged, when an id is missing or the two are the same; merging a
// record into itself would end with its removal. stopIfPermanent looks at the source alone, since
// that is the record that disappears. Without mergedName the destination keeps its name.
void SpeakerManager::mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
  if (sourceId == destinationId || speakerDatabase_.empty()) return;
  auto source = speakerDatabase_.find(sourceId);
  auto destination = speakerDatabase_.find(destinationId);
  if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) return;
  if (stopIfPermanent && source->second.isPermanent) return;
  destination->second.mergeWith(source->second, mergedName, *clock_);
  // Erased last, because mergeWith reads from this record.
  speakerDatabase_.erase(source);
}

// Pairs are ordered (source, destination) as mergeSpeaker takes them, with a permanent speaker
// second when just one is permanent. Three speakers close to one another give three pairs, so
// after one merge a later pair may name an id that is gone; mergeSpeaker ignores it.
std::vector<std::pair<std::string, std::string>> SpeakerManager::findMergeablePairs(
    std::optional<float> distanceThreshold, bool excludeIfBothPermanent) const {
  const float limit = distanceThreshold.value_or(speakerThreshold);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<const Speaker*> speakers;
  for (const auto& [id, speaker] : speakerDatabase_) speakers.push_back(&speaker);
  for (size_t i = 0; i < speakers.size(); ++i) {
    const Speaker& a = *speakers[i];
    for (size_t j = i + 1; j < speakers.size(); ++j) {
      const Speaker& b = *speakers[j];
      if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
        logger_.info("findMergeablePairs: Skipping " + a.id + " and " + b.id + " as both are permanent");
        continue;
      }
      if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < limit) {
        if (b.isPermanent) {
          pairs.emplace_back(a.id, b.id);
        } else {
          pairs.emplace_back(b.id, a.id);
        }
      }
    }
  }
  return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
  auto found = speakerDatabase_.find(id);
  if (keepIfPermanent && found != speakerDatabase_.end() && found->second.isPermanent) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
    return;
  }
  if (found == speakerDatabase_.end()) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
    return;
  }
  speakerDatabase_.erase(found);
  logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeInactiveSpeakers(platform::Date since, bool keepIfPermanent) {
  // The loop runs over a copy, as erasing from the map being iterated would invalidate the loop's
  // iterator. A speaker updated exactly at since is kept.
  const auto snapshot = speakerDatabase_;
  for (const auto& [id, speaker] : snapshot) {
    if (!(speaker.updatedAt < since)) continue;
    if (keepIfPermanent && speaker.isPermanent) continue;
    speakerDatabase_.erase(id);
    logger_.info("Removing speaker " + id + " due to inactivity");
  }
}

void SpeakerManager::removeInactiveSpeakers(double inactiveForSeconds, bool keepIfPermanent) {
  // 600 seconds puts the cutoff ten minutes before now; a negative value puts it in the future.
  removeInactiveSpeakers(clock_->date().addingSeconds(-inactiveForSeconds), keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
  const auto snapshot = speakerDatabase_;
  for (const auto& [id, speaker] : snapshot) {
    // The predicate runs before the permanence check, so it also sees speakers that will be kept.
    if (!predicate(speaker)) continue;
    if (keepIfPermanent && speaker.isPermanent) continue;
    speakerDatabase_.erase(id);
    logger_.info("Removing speaker " + id + " based on predicate");
  }
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
  upsertSpeaker(speaker.id, speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

// The two paths differ. An update stores the embedding as given, ignores createdAt and can set
// isPermanent but not clear it; revokePermanence does that. An insert goes through the
// constructor, which normalises the embedding. The counters move only on insert, as an id already
// stored was counted when it came in.
void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<platform::Date> createdAt, std::optional<platform::Date> updatedAt,
                                   bool isPermanent) {
  auto found = speakerDatabase_.find(id);
  if (found != speakerDatabase_.end()) {
    Speaker& stored = found->second;
    stored.currentEmbedding = currentEmbedding;
    stored.duration = duration;
    stored.rawEmbeddings = rawEmbeddings;
    stored.updateCount = updateCount;
    stored.updatedAt = updatedAt.value_or(clock_->date());
    if (name) stored.name = *name;
    if (isPermanent) stored.isPermanent = true;
    logger_.info("Updated existing speaker: " + id);
    return;
  }
  const platform::Date now = clock_->date();
  Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
                  isPermanent, *clock_);
  // Set after construction because the constructor takes neither this nor the history. No rebuild
  // follows, so currentEmbedding comes from the argument, not from the mean of the history.
  speaker.updateCount = updateCount;
  speaker.rawEmbeddings = rawEmbeddings;
  speakerDatabase_.insert_or_assign(id, std::move(speaker));
  if (auto numeric = parseNumericId(id)) noteNumericId(*numeric);
  logger_.info("Inserted new speaker: " + id);
}

// Returns a copy, so changes to it do not reach the database; upsertSpeaker writes them back.
std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
  auto found = speakerDatabase_.find(id);
  if (found == speakerDatabase_.end()) return std::nullopt;
  return found->second;
}

std::vector<Speaker> SpeakerManager::getAllSpeakers() const {
  std::vector<Speaker> speakers;
  speakers.reserve(speakerDatabase_.size());
  for (const auto& [id, speaker] : speakerDatabase_) speakers.push_back(speaker);
  return speakers;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
  std::vector<std::string> ids;
  for (const auto& [id, speaker] : speakerDatabase_) {
    if (predicate(speaker)) ids.push_back(id);
  }
  return ids;
}

// Works on copies and writes them back at the end, so a failed lookup leaves both speakers
// untouched. Only the history entry moves: durations, update counts, dates and main embeddings
// stay as they are.
bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& fromId, const std::string& toId) {
  auto source = speakerDatabase_.find(fromId);
  auto target = speakerDatabase_.find(toId);
  if (source == speakerDatabase_.end() || target == speakerDatabase_.end()) {
    logger_.warning("One or both speakers not found: from=" + fromId + ", to=" + toId);
    return false;
  }
  Speaker from = source->second;
  Speaker to = target->second;
  auto entry = std::find_if(from.rawEmbeddings.begin(), from.rawEmbeddings.end(),
                            [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
  if (entry == from.rawEmbeddings.end()) {
    logger_.warning("Segment " + segmentId + " not found in speaker " + fromId);
    return false;
  }
  RawEmbedding moved = *entry;
  from.rawEmbeddings.erase(entry);
  // The same id on both sides puts the entry back at the end of that one speaker's history.
  if (fromId == toId) {
    // The copy in to still holds the entry, so pushing to it and storing it would list the segment
    // twice.
    from.rawEmbeddings.push_back(std::move(moved));
    source->second = std::move(from);
  } else {
    to.rawEmbeddings.push_back(std::move(moved));
    source->second = std::move(from);
    target->second = std::move(to);
  }
  logger_.info("Reassigned segment " + segmentId + " from " + fromId + " to " + toId);
  return true;
}

std::vector<std::string> SpeakerManager::sortedSpeakerIds() const {
  std::vector<std::string> ids;
  ids.reserve(speakerDatabase_.size());
  for (const auto& [id, speaker] : speakerDatabase_) ids.push_back(id);
  // Ordered as text, so "10" comes before "2".
  std::sort(ids.begin(), ids.end());
  return ids;
}

SpeakerManager::Statistics SpeakerManager::logGlobalStatistics() const {
  Statistics stats;
  // An empty database returns the default values without a log line, which also keeps the division
  // by speakerCount below from dividing by zero.
  if (speakerDatabase_.empty()) return stats;
  std::int64_t totalUpdates = 0;
  for (const auto& [id, speaker] : speakerDatabase_) {
    stats.totalDuration += speaker.duration;
    totalUpdates += speaker.updateCount;
    if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
  }
  stats.speakerCount = static_cast<std::int64_t>(speakerDatabase_.size());
  // An average of 10 updates per speaker counts as full confidence. 45 updates over 3 speakers
  // average 15, which logs as 1.50 and is returned as 1.0.
  const float confidence = static_cast<float>(totalUpdates) / static_cast<float>(stats.speakerCount) / 10.0f;
  logger_.info("Global stats - Speakers: " + std::to_string(stats.speakerCount) + ", Duration: " +
               printf1("%.1f", stats.totalDuration) + "s, Avg confidence: " + printf1("%.2f", confidence) +
               ", With history: " + std::to_string(stats.speakersWithHistory));
  stats.averageConfidence = std::min(confidence, 1.0f);
  return stats;
}

}  // namespace vantrel
