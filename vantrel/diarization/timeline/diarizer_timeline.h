/*
 * Carries frame-by-frame speaker scores from incoming chunks to stored predictions and speaker
 * segments. A chunk enters through addPredictions or addChunk, and the update handed back pairs
 * the new segments with the chunk result. Predictions, the frame cursor and the per-speaker run
 * state sit together under one mutex, while the configuration is const and can be read without it.
 * Methods marked as lock held expect the caller to have called acquire first. The mutex is not
 * recursive, so calling a method that locks by itself while holding it would deadlock.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/diarization/timeline/diarizer_segment.h"
#include "vantrel/diarization/timeline/diarizer_speaker.h"

namespace vantrel {

// Selects the scale of a segment's activity. With sigmoids it is the mean of the probabilities;
// with logits it is in log-odds, so a lone frame of 0.75 gives ln(0.75 / 0.25), about 1.099.
enum class DiarizerActivityType { sigmoids, logits };

// Pads and minimum durations are kept as whole frames, and the seconds are derived from them.
// Changing frameDurationSeconds later changes the seconds reported but leaves the frame counts
// alone.
struct DiarizerTimelineConfig {
  std::int64_t numSpeakers = 4;
  float frameDurationSeconds = 0.08f;
  // A run opens only above the onset threshold and lasts until a value falls below the offset
  // threshold. With both at 0.5, a value of exactly 0.5 cannot open a run but does keep one open.
  float onsetThreshold = 0.5f;
  float offsetThreshold = 0.5f;
  std::int64_t onsetPadFrames = 0;
  std::int64_t offsetPadFrames = 0;
  // Shorter runs yield no segment: at 3, a run of two frames is dropped and one of three is kept.
  std::int64_t minFramesOn = 0;
  // Pauses up to this length are bridged. At 2, runs over frames [2, 3) and [5, 6) lie two frames
  // apart and come out as one segment from 2 to 6.
  std::int64_t minFramesOff = 0;
  // Limits the stored finalized predictions, not the count of frames seen: at 0 nothing is stored,
  // yet numFinalizedFrames still advances.
  std::optional<std::int64_t> maxStoredFrames;
  DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
  // When false, updates still carry their segments, but no speakers are created to hold them.
  bool storeSegments = true;

  static const DiarizerTimelineConfig& defaultConfig();
  static DiarizerTimelineConfig make(std::int64_t numSpeakers, float frameDurationSeconds);
  // Pads and minimum durations in seconds, each turned into frames (rounded half away from zero).
  static DiarizerTimelineConfig withSeconds(std::optional<std::int64_t> numSpeakers,
                                            std::optional<float> frameDurationSeconds, float onsetThreshold,
                                            float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                            float minSecondsOn, float minSecondsOff,
                                            std::optional<std::int64_t> maxStoredFrames = std::nullopt,
                                            DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                            bool storeSegments = true);

  float onsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(onsetPadFrames); }
  float offsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(offsetPadFrames); }
  float minSecondsOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }
  float minSecondsOff() const { return frameDurationSeconds * static_cast<float>(minFramesOff); }
  // Rounding to whole frames means the value read back can differ: 0.2 s at 0.08 s per frame is
  // 2.5, stored as 3 and read back as 0.24 s.
  void setOnsetPadSeconds(float seconds) { onsetPadFrames = framesFor(seconds); }
  void setOffsetPadSeconds(float seconds) { offsetPadFrames = framesFor(seconds); }
  void setMinSecondsOn(float seconds) { minFramesOn = framesFor(seconds); }
  void setMinSecondsOff(float seconds) { minFramesOff = framesFor(seconds); }

  // Seconds over the frame duration, rounded; a quotient that cannot be a frame count becomes 0.
  std::int64_t framesFor(float seconds) const;
};

struct DiarizerChunkResult {
  DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                      std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                      std::int64_t tentativeFrameCount);

  std::vector<float> finalizedPredictions;
  std::int64_t finalizedFrameCount;
  std::int64_t startFrame;
  std::vector<float> tentativePredictions;
  std::int64_t tentativeFrameCount;

  // Exclusive end: a chunk starting at frame 10 with 5 finalized frames ends at 15, which is where
  // the next one starts.
  std::int64_t finalizedEndFrame() const { return startFrame + finalizedFrameCount; }
  // The flat arrays carry no row width, so numSpeakers must be the count they were built with.
  float finalizedPrediction(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
  float tentativePrediction(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

struct DiarizerTimelineUpdate {
  std::vector<DiarizerSegment> finalizedSegments;
  std::vector<DiarizerSegment> tentativeSegments;
  DiarizerChunkResult chunkResult;
};

struct DiarizerTimelineError {
  enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };
  Kind kind;
  // Length of the rejected array in values, not in frames.
  std::int64_t count;
  std::int64_t numSpeakers;
  std::string description() const;
  bool operator==(const DiarizerTimelineError&) const = default;
};

// Turns per-frame speaker probabilities, chunk by chunk, into finalized and tentative speaker
// segments. Shared; every operation holds the timeline's lock, then a speaker's, never the
// other way round.
class DiarizerTimeline {
 public:
  // Run state kept between chunks, so that a run can open in one chunk and close in a later one
  // instead of being split at the boundary.
  struct SegmentScratch {
    bool speaking = false;
    bool hasSegment = false;
    // Real starts can be negative, since an onset pad of 2 moves a run at frame 0 to -2. A default
    // of 0 or -1 could therefore be mistaken for a real frame.
    std::int64_t startFrame = std::numeric_limits<std::int64_t>::min();
    std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
    float activitySum = 0;
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = std::numeric_limits<std::int64_t>::min();
    float unmergedActivitySum = 0;
    std::int64_t unmergedActiveFrameCount = 0;
    bool operator==(const SegmentScratch&) const = default;
  };

  struct Snapshot {
    std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    // Held apart from the predictions because trimming can leave fewer rows than frames seen: 25
    // frames under a limit of 10 leave 40 values for 4 speakers.
    std::int64_t numFinalizedFrames = 0;
    std::vector<SegmentScratch> scratches;
  };

  // A Snapshot alone does not say how many speakers make up a row of its flat arrays; the config
  // beside it does.
  struct ConfiguredSnapshot {
    DiarizerTimelineConfig config;
    Snapshot snapshot;
  };

  enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

  using SpeakerPtr = std::shared_ptr<DiarizerSpeaker>;
  template <typename T>
  using Result = platform::Result<T, DiarizerTimelineError>;

  explicit DiarizerTimeline(DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultConfig());
  DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
  explicit DiarizerTimeline(const ConfiguredSnapshot& configured)
      : DiarizerTimeline(configured.snapshot, configured.config) {}
  // A timeline rebuilt from whole prediction arrays.
  static Result<std::shared_ptr<DiarizerTimeline>> make(DiarizerTimelineConfig config,
                                                        const std::vector<float>& finalizedPredictions,
                                                        const std::vector<float>& tentativePredictions = {},
                                                        bool finalizeAll = false);
  // To duplicate a timeline, build one from a snapshot; its speakers are then new objects with ids
  // of their own.
  DiarizerTimeline(const DiarizerTimeline&) = delete;
  DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

  const DiarizerTimelineConfig& config() const { return config_; }
  std::int64_t numSpeakers() const { return config_.numSpeakers; }

  std::vector<float> finalizedPredictions() const;
  std::vector<float> tentativePredictions() const;
  std::int64_t numFinalizedFrames() const;
  std::int64_t numTentativeFrames() const;
  std::int64_t numFrames() const;
  // The map is a copy but its pointers are shared, so a change made to a speaker through it
  // reaches the timeline, while adding or erasing entries does not.
  std::map<std::int64_t, SpeakerPtr> speakers() const;
  bool hasSegments() const;
  float finalizedDuration() const;
  float tentativeDuration() const;
  float duration() const;

  // Both arrays must hold whole rows. If either fails the check, neither is stored and the frame
  // count stays as it was.
  Result<DiarizerTimelineUpdate> addPredictions(const std::vector<float>& finalized,
                                                const std::vector<float>& tentative);
  Result<DiarizerTimelineUpdate> addChunk(const DiarizerChunkResult& chunk);
  // Turns the tentative frames into finalized ones, so 2 finalized and 3 tentative frames become 5
  // finalized. Segments moved this way keep isFinalized false.
  void finalize();
  void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);
  void reset(bool keepingSpeakers = false);
  void resetKeeping(KeptOnReset kept);
  Result<DiarizerTimelineUpdate> rebuild(const std::vector<float>& finalizedPredictions,
                                         const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                         bool finalizeAll);
  void restore(const Snapshot& snapshot, bool keepingCurrentSpeakers);
  Snapshot snapshot() const;

  // Without an index the name goes to a free slot. The result is null when every slot is taken or
  // the index lies outside the speaker range.
  SpeakerPtr setSpeakerName(std::optional<std::string> name, std::optional<std::int64_t> index = std::nullopt);
  SpeakerPtr insertSpeaker(const SpeakerPtr& speaker, std::optional<std::int64_t> index,
                           bool inheritingActiveSegment);
  SpeakerPtr removeSpeaker(std::int64_t index, bool resettingScratch);

  // NaN outside the stored frames or the speaker range.
  float finalizedPrediction(std::int64_t speaker, std::int64_t frame) const;
  // Frames are absolute, so after 25 finalized frames the first tentative one is frame 25, not 0.
  float tentativePrediction(std::int64_t speaker, std::int64_t frame) const;

  Result<void> validatePredictions(const std::vector<float>& finalized, const std::vector<float>& tentative) const;

  // For callers that build a chunk themselves and hold the lock around applying it.
  std::unique_lock<std::mutex> acquire() const { return std::unique_lock<std::mutex>(lock_); }
  Result<DiarizerTimelineUpdate> applyChunk(const DiarizerChunkResult& chunk);  // lock held
  void commitTentative();                                                         // lock held
  void clearState(bool keepingSpeakers);                                          // lock held

 private:
  void buildSegments(const float* predictions, std::int64_t count, bool finalizedPass, bool flush,
                     std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);
  void emit(std::int64_t speaker, const SegmentScratch& scratch, bool finalized, std::vector<DiarizerSegment>& out);
  void trimFinalizedPredictions();
  std::optional<std::int64_t> slotFor(std::optional<std::int64_t> index) const;
  float transform(float probability) const;

  // Mutable so that const readers can lock it too.
  mutable std::mutex lock_;
  // Const because numSpeakers is the row width of the stored arrays; changing it would make
  // existing values belong to other speakers.
  const DiarizerTimelineConfig config_;
  std::map<std::int64_t, SpeakerPtr> speakers_;
  std::vector<float> finalized_;
  std::vector<float> tentative_;
  std::int64_t finalizedCursorFrame_ = 0;
  std::vector<SegmentScratch> scratches_;
};

}  // namespace vantrel
