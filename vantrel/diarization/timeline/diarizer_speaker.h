/*
 * Declares the speaker object that a timeline hands out by shared pointer, together with the plain
 * copy of its state used for saving and restoring. Getters return copies and setters replace whole
 * values, so no caller holds a reference into the locked lists.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/diarization/timeline/diarizer_segment.h"

namespace vantrel {

// One speaker track of a timeline: its name and its finalized and tentative segments. Shared
// between the timeline and its callers; every access takes the speaker's own lock.
class DiarizerSpeaker {
 public:
  // Holds everything but the id. It is a plain value with no lock, so it can be kept or copied
  // without affecting the speaker it came from.
  struct Snapshot {
    std::optional<std::string> name;
    std::int64_t index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
  };

  DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name = std::nullopt);
  // A fresh id.
  explicit DiarizerSpeaker(std::int64_t index, std::optional<std::string> name = std::nullopt);
  explicit DiarizerSpeaker(const Snapshot& snapshot);
  // Copying is ruled out: the mutex can't be copied, and two objects with one id would drift
  // apart.
  DiarizerSpeaker(const DiarizerSpeaker&) = delete;
  DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

  // Needs no lock and may return a reference, because id_ is const and set once at construction.
  const std::string& id() const { return id_; }
  std::optional<std::string> name() const;
  void setName(std::optional<std::string> name);
  std::int64_t index() const;
  void setIndex(std::int64_t index);
  std::vector<DiarizerSegment> finalizedSegments() const;
  void setFinalizedSegments(std::vector<DiarizerSegment> segments);
  std::vector<DiarizerSegment> tentativeSegments() const;
  void setTentativeSegments(std::vector<DiarizerSegment> segments);

  std::string label() const;
  bool hasSegments() const;
  std::int64_t segmentCount() const;
  std::int64_t finalizedSegmentCount() const;
  std::int64_t tentativeSegmentCount() const;
  std::optional<DiarizerSegment> lastSegment() const;
  float speechDuration() const;
  float finalizedSpeechDuration() const;
  float tentativeSpeechDuration() const;
  std::int64_t speechFrameCount() const;
  std::int64_t finalizedSpeechFrameCount() const;
  std::int64_t tentativeSpeechFrameCount() const;

  void finalizeSegments();
  void clearSegments();
  // With keepingName true the present name survives the restore.
  void restore(const Snapshot& snapshot, bool keepingName);
  Snapshot snapshot() const;
  void clearTentativeSegments(bool keepingCapacity = true);
  void appendTentative(const DiarizerSegment& segment);
  void appendFinalized(const DiarizerSegment& segment);
  void append(const DiarizerSegment& segment);
  std::optional<DiarizerSegment> popLastTentative();
  std::optional<DiarizerSegment> popLastFinalized();
  std::optional<DiarizerSegment> popLast(bool finalized);
  std::optional<DiarizerSegment> popLastSegment();
  // The predicate sees only the newest segment, and is called with the lock held.
  std::optional<DiarizerSegment> popLastSegment(const std::function<bool(const DiarizerSegment&)>& accepts);
  std::optional<DiarizerSegment> popLastSegment(std::int64_t startingAtOrAfter);

 private:
  // Mutable so that const getters can lock it. It guards every field below except id_.
  mutable std::mutex lock_;
  const std::string id_;
  std::optional<std::string> name_;
  std::int64_t index_;
  std::vector<DiarizerSegment> finalized_;
  // Counted as later than everything in finalized_; finalizeSegments() moves its content there.
  std::vector<DiarizerSegment> tentative_;
};

}  // namespace vantrel
