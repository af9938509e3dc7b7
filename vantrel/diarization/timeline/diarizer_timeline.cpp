/*
 * Turns per-frame speaker probabilities into speech segments, keeping settled frames apart from
 * tentative ones that the next chunk replaces. For a chunk, the finalized part runs through
 * per-speaker detector state that carries over, the frame cursor advances, and the tentative part
 * then runs on a copy of that state. Predictions are stored frame by frame, one value per speaker.
 * Locks are taken timeline first, then speaker; helpers such as applyChunk, buildSegments,
 * commitTentative, clearState and slotFor rely on the caller holding the timeline lock.
 */
#include "vantrel/diarization/timeline/diarizer_timeline.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// Marks a frame or speaker with no stored value, which 0 couldn't do as it is a valid probability.
// Test for it with isnan, since NaN never compares equal.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A negative speaker count is treated as zero, so it can size vectors and bound loops.
std::int64_t speakerCount(const DiarizerTimelineConfig& config) { return std::max<std::int64_t>(config.numSpeakers, 0); }

// Whole frames only: with 4 speakers, 8 values pass and 10 don't. Without speakers only an empty
// list passes, which also avoids a modulo by zero.
bool aligned(size_t count, std::int64_t speakers) {
  if (speakers <= 0) return count == 0;
  return count % static_cast<size_t>(speakers) == 0;
}

}  // namespace

// --- config ---

const DiarizerTimelineConfig& DiarizerTimelineConfig::defaultConfig() {
  static const DiarizerTimelineConfig config;
  return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::make(std::int64_t numSpeakers, float frameDurationSeconds) {
  DiarizerTimelineConfig config;
  config.numSpeakers = numSpeakers;
  config.frameDurationSeconds = frameDurationSeconds;
  return config;
}

// At 0.08 s per frame, 0.5 s is 6.25 and becomes 6 frames. A zero frame duration gives infinity or
// NaN, and a huge quotient wouldn't fit 64 bits; converting either to an integer is undefined, so
// both yield 0.
std::int64_t DiarizerTimelineConfig::framesFor(float seconds) const {
  const float quotient = seconds / frameDurationSeconds;
  if (!std::isfinite(quotient) || std::fabs(quotient) >= 9.2e18f) return 0;
  return static_cast<std::int64_t>(std::round(quotient));
}

DiarizerTimelineConfig DiarizerTimelineConfig::withSeconds(std::optional<std::int64_t> numSpeakers,
                                                           std::optional<float> frameDurationSeconds,
                                                           float onsetThreshold, float offsetThreshold,
                                                           float onsetPadSeconds, float offsetPadSeconds,
                                                           float minSecondsOn, float minSecondsOff,
                                                           std::optional<std::int64_t> maxStoredFrames,
                                                           DiarizerActivityType activityType, bool storeSegments) {
  DiarizerTimelineConfig config;
  config.numSpeakers = numSpeakers.value_or(1);
  // Assigned ahead of the setters that take seconds: framesFor divides by this value, so a
  // conversion made earlier would use the default duration.
  config.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
  config.onsetThreshold = onsetThreshold;
  config.offsetThreshold = offsetThreshold;
  config.setOnsetPadSeconds(onsetPadSeconds);
  config.setOffsetPadSeconds(offsetPadSeconds);
  config.setMinSecondsOn(minSecondsOn);
  config.setMinSecondsOff(minSecondsOff);
  config.maxStoredFrames = maxStoredFrames;
  config.activityType = activityType;
  config.storeSegments = storeSegments;
  return config;
}

// --- chunk, error ---

DiarizerChunkResult::DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                                         std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                                         std::int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)),
      finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame),
      tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

// Values lie frame by frame: with 4 speakers, speaker 2 in frame 3 is at 3 * 4 + 2 = 14. The size
// test covers a frame count larger than the vector really holds, and any miss reads as 0, unlike
// the timeline's own lookup, which returns NaN.
float DiarizerChunkResult::finalizedPrediction(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
  if (frame < 0 || frame >= finalizedFrameCount || speaker < 0 || speaker >= numSpeakers) return 0;
  const auto index = static_cast<size_t>(frame * numSpeakers + speaker);
  return index < finalizedPredictions.size() ? finalizedPredictions[index] : 0.0f;
}

float DiarizerChunkResult::tentativePrediction(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
  if (frame < 0 || frame >= tentativeFrameCount || speaker < 0 || speaker >= numSpeakers) return 0;
  const auto index = static_cast<size_t>(frame * numSpeakers + speaker);
  return index < tentativePredictions.size() ? tentativePredictions[index] : 0.0f;
}

std::string DiarizerTimelineError::description() const {
  const char* which = kind == Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
  return std::string("The number of ") + which + " predictions (" + std::to_string(count) +
         ") isn't a multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}

// --- timeline ---

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(config), scratches_(static_cast<size_t>(speakerCount(config))) {}

// Detector states come along with the predictions, so a run that was open when the snapshot was
// taken can continue in the next chunk.
DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : config_(config),
      finalized_(snapshot.finalizedPredictions),
      tentative_(snapshot.tentativePredictions),
      finalizedCursorFrame_(snapshot.numFinalizedFrames),
      scratches_(snapshot.scratches) {
  // A snapshot of another speaker count keeps this timeline's number of detector states.
  scratches_.resize(static_cast<size_t>(speakerCount(config)));
  // With segment storage off, the snapshot's speakers are left out. Those that are taken over
  // become new objects with new ids.
  if (config_.storeSegments) {
    for (const auto& [index, speaker] : snapshot.speakers) speakers_[index] = std::make_shared<DiarizerSpeaker>(speaker);
  }
}

DiarizerTimeline::Result<std::shared_ptr<DiarizerTimeline>> DiarizerTimeline::make(
    DiarizerTimelineConfig config, const std::vector<float>& finalizedPredictions,
    const std::vector<float>& tentativePredictions, bool finalizeAll) {
  auto timeline = std::make_shared<DiarizerTimeline>(config);
  auto rebuilt = timeline->rebuild(finalizedPredictions, tentativePredictions, false, finalizeAll);
  if (!rebuilt) return platform::fail(rebuilt.error());
  return timeline;
}

// Holds just the frames that maxStoredFrames lets remain, so it can be shorter than
// numFinalizedFrames() suggests.
std::vector<float> DiarizerTimeline::finalizedPredictions() const {
  std::lock_guard guard(lock_);
  return finalized_;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
  std::lock_guard guard(lock_);
  return tentative_;
}
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
  std::lock_guard guard(lock_);
  return finalizedCursorFrame_;
}
std::int64_t DiarizerTimeline::numTentativeFrames() const {
  std::lock_guard guard(lock_);
  const auto n = speakerCount(config_);
  return n ? static_cast<std::int64_t>(tentative_.size()) / n : 0;
}
std::int64_t DiarizerTimeline::numFrames() const { return numFinalizedFrames() + numTentativeFrames(); }
// The map is a copy but its pointers are shared, so a change made to a speaker through it shows in
// the timeline.
std::map<std::int64_t, DiarizerTimeline::SpeakerPtr> DiarizerTimeline::speakers() const {
  std::lock_guard guard(lock_);
  return speakers_;
}
bool DiarizerTimeline::hasSegments() const {
  std::lock_guard guard(lock_);
  for (const auto& [index, speaker] : speakers_) {
    if (speaker->hasSegments()) return true;
  }
  return false;
}
float DiarizerTimeline::finalizedDuration() const {
  return static_cast<float>(numFinalizedFrames()) * config_.frameDurationSeconds;
}
float DiarizerTimeline::tentativeDuration() const {
  return static_cast<float>(numTentativeFrames()) * config_.frameDurationSeconds;
}
float DiarizerTimeline::duration() const { return static_cast<float>(numFrames()) * config_.frameDurationSeconds; }

// Finalized values are checked first, so they are the ones reported when both lists are
// misaligned.
DiarizerTimeline::Result<void> DiarizerTimeline::validatePredictions(const std::vector<float>& finalized,
                                                                     const std::vector<float>& tentative) const {
  const auto n = config_.numSpeakers;
  if (!aligned(finalized.size(), n)) {
    return platform::fail(DiarizerTimelineError{DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
                                                static_cast<std::int64_t>(finalized.size()), n});
  }
  if (!aligned(tentative.size(), n)) {
    return platform::fail(DiarizerTimelineError{DiarizerTimelineError::Kind::misalignedTentativePredictions,
                                                static_cast<std::int64_t>(tentative.size()), n});
  }
  return {};
}

DiarizerTimeline::Result<DiarizerTimelineUpdate> DiarizerTimeline::addPredictions(const std::vector<float>& finalized,
                                                                                  const std::vector<float>& tentative) {
  std::lock_guard guard(lock_);
  // At least 1, so the divisions below are defined when no speakers are configured; applyChunk
  // then rejects any values.
  const auto n = std::max<std::int64_t>(speakerCount(config_), 1);
  DiarizerChunkResult chunk(finalizedCursorFrame_, finalized, static_cast<std::int64_t>(finalized.size()) / n,
                            tentative, static_cast<std::int64_t>(tentative.size()) / n);
  return applyChunk(chunk);
}

DiarizerTimeline::Result<DiarizerTimelineUpdate> DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
  std::lock_guard guard(lock_);
  return applyChunk(chunk);
}

// Validation comes before the first change, so a rejected chunk leaves the timeline as it was.
// Frames are placed at the cursor, not at chunk.startFrame, and finalizedFrameCount must match the
// number of finalized values per speaker, because it is what moves the cursor.
DiarizerTimeline::Result<DiarizerTimelineUpdate> DiarizerTimeline::applyChunk(const DiarizerChunkResult& chunk) {
  if (auto valid = validatePredictions(chunk.finalizedPredictions, chunk.tentativePredictions); !valid) {
    return platform::fail(valid.error());
  }
  // A limit of 0 means that no finalized predictions are kept, so the copy is skipped.
  if (!config_.maxStoredFrames || *config_.maxStoredFrames != 0) {
    finalized_.insert(finalized_.end(), chunk.finalizedPredictions.begin(), chunk.finalizedPredictions.end());
    trimFinalizedPredictions();
  }
  tentative_ = chunk.tentativePredictions;
  // Tentative segments from the previous chunk are superseded by this one. Their buffers are kept
  // for the refill that follows.
  for (auto& [index, speaker] : speakers_) speaker->clearTentativeSegments(true);
  DiarizerTimelineUpdate update{{}, {}, chunk};
  buildSegments(chunk.finalizedPredictions.data(), static_cast<std::int64_t>(chunk.finalizedPredictions.size()), true,
                false, update.finalizedSegments, update.tentativeSegments);
  // buildSegments numbers frames from the cursor, so it has to move between the two passes: with
  // the cursor at 100 and 6 finalized frames, the tentative pass must start at 106.
  finalizedCursorFrame_ += chunk.finalizedFrameCount;
  buildSegments(chunk.tentativePredictions.data(), static_cast<std::int64_t>(chunk.tentativePredictions.size()),
                false, true, update.finalizedSegments, update.tentativeSegments);
  return update;
}

// Used for the activity average only; thresholds compare the raw probability. Unless the type is
// sigmoids, the result is the logit: 0.5 becomes 0. The clamp holds it to about ±13.8, where 0 or
// 1 would give an infinity and spoil the sum.
float DiarizerTimeline::transform(float probability) const {
  if (config_.activityType == DiarizerActivityType::sigmoids || std::isnan(probability)) return probability;
  float q = probability;
  if (q > 0.999999f) q = 0.999999f;
  if (q <= 0.000001f) q = 0.000001f;
  return std::log(q / (1.0f - q));
}

// Activity is the mean over the frames counted as active, not over the padded span or merged gaps.
// The segment always goes to out, and to the speaker as well when segments are stored.
void DiarizerTimeline::emit(std::int64_t speaker, const SegmentScratch& scratch, bool finalized,
                            std::vector<DiarizerSegment>& out) {
  const float activity =
      scratch.activeFrameCount >= 1 ? scratch.activitySum / static_cast<float>(scratch.activeFrameCount) : 0.0f;
  DiarizerSegment segment(speaker, scratch.startFrame, scratch.endFrame, finalized, config_.frameDurationSeconds,
                          activity);
  if (config_.storeSegments) {
    // Indexing the map adds a null pointer for an unseen speaker, which the next line replaces
    // with a new one.
    auto& entry = speakers_[speaker];
    if (!entry) entry = std::make_shared<DiarizerSpeaker>(speaker);
    if (finalized) {
      entry->appendFinalized(segment);
    } else {
      entry->appendTentative(segment);
    }
  }
  out.push_back(std::move(segment));
}

// Runs the onset and offset detector for each speaker over one block that starts at the cursor.
// count is the number of values, not frames. The pending segment lives in startFrame, endFrame and
// the activity sums, while the current run is collected in the unmerged fields until its length is
// known. flush reports a run still open at the end of the block as tentative.
void DiarizerTimeline::buildSegments(const float* predictions, std::int64_t count, bool finalizedPass, bool flush,
                                     std::vector<DiarizerSegment>& finalizedOut,
                                     std::vector<DiarizerSegment>& tentativeOut) {
  const std::int64_t n = speakerCount(config_);
  if (n == 0) return;
  // An empty block still goes on when flushing, so that speech left open by the finalized pass
  // shows up as a tentative segment.
  if (count == 0 && !flush) return;
  const std::int64_t frames = count / n;
  const std::int64_t blockStart = finalizedCursorFrame_;
  const std::int64_t blockEnd = blockStart + frames;
  const std::int64_t padSum = config_.onsetPadFrames + config_.offsetPadFrames;
  // Pads are included because the spans compared with it are padded, so minFramesOn really applies
  // to the bare run. With pads 2 and 3 and minFramesOn 4 it is 9: an onset at 10 starts at 8, a
  // drop at 14 ends at 17 and passes, a drop at 13 ends at 16 and doesn't.
  const std::int64_t minSpan = padSum + config_.minFramesOn;
  // A pending segment ending before this frame can no longer merge with speech in a later block.
  // With blockEnd 100, minFramesOff 5 and pads 2 and 3 it is 90: an onset at 100 would start at 98
  // and reach back only to segments ending at 93 or later.
  const std::int64_t horizon = blockEnd - config_.minFramesOff - padSum;
  auto& out = finalizedPass ? finalizedOut : tentativeOut;

  for (std::int64_t s = 0; s < n; ++s) {
    // Works on a copy, so the tentative pass can close and emit segments without disturbing the
    // state that the next finalized block resumes from.
    SegmentScratch w = scratches_[static_cast<size_t>(s)];
    for (std::int64_t i = 0; i < frames; ++i) {
      const std::int64_t a = blockStart + i;
      const float p = predictions[i * n + s];
      if (w.speaking) {
        // Speech lasts while the value is at or above the offset threshold but starts only
        // strictly above the onset one. NaN fails both tests, so it ends a run and can't begin
        // one.
        if (p >= config_.offsetThreshold) {
          w.unmergedActivitySum += transform(p);
          w.unmergedActiveFrameCount += 1;
        } else {
          const std::int64_t end = a + config_.offsetPadFrames;
          // Only a run that is long enough by itself moves the end and adds its activity to the
          // pending segment.
          if (end >= w.unmergedStartFrame + minSpan) {
            w.endFrame = end;
            w.activitySum += w.unmergedActivitySum;
            w.activeFrameCount += w.unmergedActiveFrameCount;
            w.hasSegment = true;
          } else {
            // The run was too short and is dropped. If it had been merged into an earlier segment,
            // that segment becomes pending again with its old end and activity.
            w.hasSegment = w.endFrame >= w.startFrame + minSpan;
          }
          w.speaking = false;
        }
      } else if (p > config_.onsetThreshold) {
        const std::int64_t start = a - config_.onsetPadFrames;
        w.unmergedStartFrame = start;
        w.unmergedActivitySum = transform(p);
        w.unmergedActiveFrameCount = 1;
        w.speaking = true;
        // A short gap joins the new run to the pending segment, whose start and sums stay. With
        // minFramesOff 5, onset pad 2 and a pending end at 23, an onset at 30 starts at 28 and
        // merges; one at 31 starts at 29 and doesn't.
        if (w.hasSegment && w.endFrame + config_.minFramesOff >= start) {
          w.hasSegment = false;
        } else {
          if (w.hasSegment) {
            // The gap is too long for a merge, so the pending segment is complete. It must go out
            // before its start and sums are reused for the new run.
            emit(s, w, finalizedPass, out);
            w.activitySum = 0;
            w.activeFrameCount = 0;
          }
          w.hasSegment = false;
          w.startFrame = start;
        }
      }
    }
    if (w.hasSegment) {
      // The finalized pass holds back a segment that later speech might still extend. The
      // tentative pass emits it at once, since its result is rebuilt with the next chunk.
      if (!finalizedPass || w.endFrame < horizon) {
        emit(s, w, finalizedPass, out);
        w.hasSegment = false;
        w.activitySum = 0;
        w.activeFrameCount = 0;
      }
    }
    // Treats the end of the block as the end of the run. The two length tests differ only if the
    // run was merged: when the run itself is too short, the segment keeps its earlier end and
    // activity.
    if (w.speaking && flush) {
      const std::int64_t end = blockEnd + config_.offsetPadFrames;
      if (end >= w.startFrame + minSpan) {
        if (end >= w.unmergedStartFrame + minSpan) {
          w.endFrame = end;
          w.activitySum += w.unmergedActivitySum;
          w.activeFrameCount += w.unmergedActiveFrameCount;
        }
        emit(s, w, false, tentativeOut);
      }
    }
    // Lets an open run or held segment continue in the next finalized block.
    if (finalizedPass) scratches_[static_cast<size_t>(s)] = w;
  }
}

// Drops whole frames from the front, oldest first: with a limit of 100 frames and 4 speakers, 412
// stored values lose the first 12, or 3 frames. The cursor keeps counting all finalized frames, so
// lookups work back from the end.
void DiarizerTimeline::trimFinalizedPredictions() {
  if (!config_.maxStoredFrames) return;
  const std::int64_t keep = std::max<std::int64_t>(*config_.maxStoredFrames, 0) * speakerCount(config_);
  const std::int64_t excess = static_cast<std::int64_t>(finalized_.size()) - keep;
  if (excess > 0) finalized_.erase(finalized_.begin(), finalized_.begin() + excess);
}

void DiarizerTimeline::finalize() {
  std::lock_guard guard(lock_);
  commitTentative();
}

// Takes the tentative predictions and segments over as finalized. The cursor step reads the size
// of tentative_, so it must come before the clear.
void DiarizerTimeline::commitTentative() {
  const std::int64_t n = speakerCount(config_);
  finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
  if (n) finalizedCursorFrame_ += static_cast<std::int64_t>(tentative_.size()) / n;
  tentative_.clear();
  for (auto& [index, speaker] : speakers_) speaker->finalizeSegments();
  trimFinalizedPredictions();
}

// Sets the cursor back to 0 and gives every speaker slot a fresh detector state. Kept speakers
// lose their segments but stay the same objects with their names.
void DiarizerTimeline::clearState(bool keepingSpeakers) {
  finalized_.clear();
  tentative_.clear();
  finalizedCursorFrame_ = 0;
  scratches_.assign(static_cast<size_t>(speakerCount(config_)), SegmentScratch{});
  if (keepingSpeakers) {
    for (auto& [index, speaker] : speakers_) speaker->clearSegments();
  } else {
    speakers_.clear();
  }
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep) {
  std::lock_guard guard(lock_);
  clearState(true);
  // keep is asked after the segment lists were emptied, so it can go by name, id or index;
  // resetKeeping decides by segments. It runs with the timeline lock held.
  std::erase_if(speakers_, [&](const auto& entry) { return !keep(*entry.second); });
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
  std::lock_guard guard(lock_);
  clearState(keepingSpeakers);
}

void DiarizerTimeline::resetKeeping(KeptOnReset kept) {
  // Segment counts are read before the lists are cleared.
  std::lock_guard guard(lock_);
  // The result says whether to drop the speaker, so each case states the opposite of what is kept.
  std::erase_if(speakers_, [&](const auto& entry) {
    const DiarizerSpeaker& speaker = *entry.second;
    switch (kept) {
      case KeptOnReset::nothing:
        return true;
      case KeptOnReset::namedSpeakers:
        return !speaker.name().has_value();
      case KeptOnReset::allSpeakers:
        return false;
      case KeptOnReset::speakersWithoutSegments:
        return speaker.hasSegments();
      case KeptOnReset::speakersWithSegments:
        return !speaker.hasSegments();
    }
    return true;
  });
  clearState(true);
}

// Replaces the whole timeline with the given predictions, numbered from frame 0. Bad input is
// rejected before anything is cleared. Segments are built from the full arguments, so trimming the
// stored predictions afterwards costs no segments.
DiarizerTimeline::Result<DiarizerTimelineUpdate> DiarizerTimeline::rebuild(
    const std::vector<float>& finalizedPredictions, const std::vector<float>& tentativePredictions,
    bool keepingSpeakers, bool finalizeAll) {
  std::lock_guard guard(lock_);
  if (auto valid = validatePredictions(finalizedPredictions, tentativePredictions); !valid) {
    return platform::fail(valid.error());
  }
  clearState(keepingSpeakers);
  finalized_ = finalizedPredictions;
  tentative_ = tentativePredictions;
  const std::int64_t n = std::max<std::int64_t>(speakerCount(config_), 1);
  DiarizerTimelineUpdate update{
      {},
      {},
      DiarizerChunkResult(0, finalizedPredictions, static_cast<std::int64_t>(finalizedPredictions.size()) / n,
                          tentativePredictions, static_cast<std::int64_t>(tentativePredictions.size()) / n)};
  buildSegments(finalizedPredictions.data(), static_cast<std::int64_t>(finalizedPredictions.size()), true, false,
                update.finalizedSegments, update.tentativeSegments);
  // Set between the passes so that tentative frames are numbered after the finalized ones.
  finalizedCursorFrame_ = static_cast<std::int64_t>(finalizedPredictions.size()) / n;
  buildSegments(tentativePredictions.data(), static_cast<std::int64_t>(tentativePredictions.size()), false, true,
                update.finalizedSegments, update.tentativeSegments);
  if (finalizeAll) {
    commitTentative();
  } else {
    trimFinalizedPredictions();
  }
  return update;
}

// Speakers present on both sides are updated in place, so pointers that callers hold stay valid;
// with keepingCurrentSpeakers they also keep their present names.
void DiarizerTimeline::restore(const Snapshot& snapshot, bool keepingCurrentSpeakers) {
  std::lock_guard guard(lock_);
  finalized_ = snapshot.finalizedPredictions;
  tentative_ = snapshot.tentativePredictions;
  finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  scratches_ = snapshot.scratches;
  // Lookups by speaker index rely on one state per configured speaker, whatever count the snapshot
  // had.
  scratches_.resize(static_cast<size_t>(speakerCount(config_)));
  for (const auto& [index, saved] : snapshot.speakers) {
    auto current = speakers_.find(index);
    if (current != speakers_.end()) current->second->restore(saved, keepingCurrentSpeakers);
  }
  if (!keepingCurrentSpeakers) {
    std::erase_if(speakers_, [&](const auto& entry) { return !snapshot.speakers.count(entry.first); });
  }
}

// The timeline lock is held throughout, so predictions, cursor and detector states belong to the
// same moment.
DiarizerTimeline::Snapshot DiarizerTimeline::snapshot() const {
  std::lock_guard guard(lock_);
  Snapshot saved;
  for (const auto& [index, speaker] : speakers_) saved.speakers[index] = speaker->snapshot();
  saved.finalizedPredictions = finalized_;
  saved.tentativePredictions = tentative_;
  saved.numFinalizedFrames = finalizedCursorFrame_;
  saved.scratches = scratches_;
  return saved;
}

// A requested index is accepted even if occupied, and the caller decides what to do with the
// occupant. Without one the lowest free slot is used: with 4 speakers and 0 and 2 taken, that is
// 1. Nothing is returned when out of range or full.
std::optional<std::int64_t> DiarizerTimeline::slotFor(std::optional<std::int64_t> index) const {
  const std::int64_t n = speakerCount(config_);
  if (index) {
    if (*index < 0 || *index >= n) return std::nullopt;
    return index;
  }
  for (std::int64_t i = 0; i < n; ++i) {
    if (!speakers_.count(i)) return i;
  }
  return std::nullopt;
}

// Renames the speaker in the slot or creates one there, so a name can be set before any speech is
// detected. Returns null if no slot fits.
DiarizerTimeline::SpeakerPtr DiarizerTimeline::setSpeakerName(std::optional<std::string> name,
                                                              std::optional<std::int64_t> index) {
  std::lock_guard guard(lock_);
  const auto slot = slotFor(index);
  if (!slot) return nullptr;
  auto& entry = speakers_[*slot];
  if (entry) {
    entry->setName(std::move(name));
  } else {
    entry = std::make_shared<DiarizerSpeaker>(*slot, std::move(name));
  }
  return entry;
}

// Puts a speaker object into a slot, replacing any occupant. When inheriting, the detector state
// stays and the segment of a run still open moves to the new speaker; otherwise the state is reset
// and the open run is forgotten.
DiarizerTimeline::SpeakerPtr DiarizerTimeline::insertSpeaker(const SpeakerPtr& speaker,
                                                             std::optional<std::int64_t> index,
                                                             bool inheritingActiveSegment) {
  if (!speaker) return nullptr;
  std::lock_guard guard(lock_);
  const auto slot = slotFor(index);
  if (!slot) return nullptr;
  auto& scratch = scratches_[static_cast<size_t>(*slot)];
  if (inheritingActiveSegment) {
    if (scratch.speaking) {
      auto current = speakers_.find(*slot);
      if (current != speakers_.end() && current->second != speaker) {
        // Only a segment starting at or after the open run's start is moved, so the occupant's
        // earlier segments stay with it. The two speakers are locked one after the other, not
        // together.
        if (auto segment = current->second->popLastSegment(scratch.startFrame)) speaker->append(*segment);
      }
    }
  } else {
    scratch = SegmentScratch{};
  }
  speakers_[*slot] = speaker;
  speaker->setIndex(*slot);
  return speaker;
}

DiarizerTimeline::SpeakerPtr DiarizerTimeline::removeSpeaker(std::int64_t index, bool resettingScratch) {
  std::lock_guard guard(lock_);
  if (index < 0 || index >= speakerCount(config_)) return nullptr;
  // Happens even if the slot holds no speaker. Without the reset an open run goes on, and its next
  // stored segment creates a new speaker here.
  if (resettingScratch) scratches_[static_cast<size_t>(index)] = SegmentScratch{};
  auto found = speakers_.find(index);
  if (found == speakers_.end()) return nullptr;
  // Keeps the object alive for the caller, since erasing the entry releases the map's pointer.
  SpeakerPtr removed = found->second;
  speakers_.erase(found);
  return removed;
}

float DiarizerTimeline::finalizedPrediction(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard guard(lock_);
  const std::int64_t n = speakerCount(config_);
  const auto stored = static_cast<std::int64_t>(finalized_.size());
  // Counts back from the end, because older frames may have been trimmed. With the cursor at 100,
  // 2 speakers and 40 stored values, frame 80 maps to 0, frame 79 to -2 and frame 100 to 40; the
  // last two are outside and give NaN.
  const std::int64_t base = (frame - finalizedCursorFrame_) * n + stored;
  if (base < 0 || base >= stored || speaker < 0 || speaker >= n) return kNaN;
  return finalized_[static_cast<size_t>(base + speaker)];
}

float DiarizerTimeline::tentativePrediction(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard guard(lock_);
  const std::int64_t n = speakerCount(config_);
  // Tentative frames begin at the cursor: with it at 100 and 2 speakers, speaker 1 in frame 103 is
  // at 6 + 1 = 7.
  const std::int64_t relative = (frame - finalizedCursorFrame_) * n;
  if (relative < 0 || relative >= static_cast<std::int64_t>(tentative_.size()) || speaker < 0 || speaker >= n) {
    return kNaN;
  }
  return tentative_[static_cast<size_t>(relative + speaker)];
}

}  // namespace vantrel
