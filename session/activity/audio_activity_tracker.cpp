/*
 * Judges from sound levels whether a recording has gone quiet. Each observation adds to an open
 * bucket; once that spans the configured length it is closed, stored and old buckets are dropped.
 * A snapshot derives noise floors and thresholds from the stored buckets, weighs active against
 * observed time, and combines this with recognised speech. Wall-clock dates measure buckets and
 * gaps, while audio seconds mark positions in the recording. Snapshots also carry state: they keep
 * the moment quiet began, so they must be taken regularly.
 */
#include "session/activity/audio_activity_tracker.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace ostrel {

namespace {

// Sorts in place; the callers pass their own scratch copies.
float tenthPercentileInPlace(std::vector<float>& values) {
  if (values.empty()) return 0;
  // 25 values give index 2, the third smallest; fewer than 10 give the smallest. Only that element
  // needs its sorted place, so a full sort is avoided.
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * 0.1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

// Three times the floor, held between 0.0015 and 0.02: a floor of 0.001 gives 0.003, 0 gives
// 0.0015 and 0.01 gives 0.02.
float thresholdFor(float floor) { return std::min(std::max(3.0f * floor, 0.0015f), 0.02f); }

}  // namespace

float tenthPercentile(std::span<const float> values) {
  std::vector<float> copy(values.begin(), values.end());
  return tenthPercentileInPlace(copy);
}

AudioActivityTracker::AudioActivityTracker(Config config) : config_(config) {
  // About one bucket per second of the window, plus slack for short buckets after gaps.
  const auto capacity = static_cast<std::size_t>(config_.windowSeconds / std::max(config_.bucketSeconds, 0.001)) + 8;
  // 608 with the default settings. Each bucket adds at most one mean to each scratch vector, so
  // the same capacity serves all three.
  buckets_.reserve(capacity);
  micMeans_.reserve(capacity);
  speakerMeans_.reserve(capacity);
  reset();
}

// Also clears the public fields the recorder writes, so they must be set again afterwards. The
// configuration and the reserved capacity stay.
void AudioActivityTracker::reset() {
  buckets_.clear();
  bucketStartedAt_.reset();
  lastObservedAt_.reset();
  resetBucketAccumulators();
  speakerEverAudible = false;
  speakerTimeline_ = {};
  lastMicSpeechEndSeconds.reset();
  lastSpeakerSpeechEndSeconds.reset();
  lastInputAcceptedAt.reset();
  asrRunning = false;
  currentAudioSeconds_ = 0;
  quietSince_.reset();
  droppedGapCount_ = 0;
  maximumGap_ = 0;
}

void AudioActivityTracker::resetBucketAccumulators() {
  sampleCount_ = 0;
  micSampleCount_ = 0;
  speakerSampleCount_ = 0;
  bucketHasMutedSamples_ = false;
  micSum_ = 0;
  speakerSum_ = 0;
  micMax_ = 0;
  speakerMax_ = 0;
  micMaxAudioSeconds_.reset();
  speakerMaxAudioSeconds_.reset();
  bucketHasSpeaker_ = false;
}

void AudioActivityTracker::observe(bool hasSpeaker, std::optional<double> speakerSupplySeconds, bool micMuted,
                                   bool speakerMuted, platform::Date now, float micLevel, float speakerLevel,
                                   double audioSeconds) {
  // Audio time never runs backwards here, even if a caller passes a smaller value.
  currentAudioSeconds_ = std::max(currentAudioSeconds_, audioSeconds);
  const double cur = currentAudioSeconds_;

  const bool audible = hasSpeaker && speakerLevel > 0.001f;
  if (audible) speakerEverAudible = true;

  bool supplied = true;
  if (speakerSupplySeconds) {
    // The speaker track counts as supplied only if its length grew: 10.0 then 10.5 does, 10.5
    // again does not. Without a length it is taken as supplied.
    supplied = *speakerSupplySeconds > speakerTimeline_.previousFrameSeconds.value_or(0);
    speakerTimeline_.previousFrameSeconds = speakerSupplySeconds;
  }
  if (supplied) {
    speakerTimeline_.lastSupplySeconds = std::max(speakerTimeline_.lastSupplySeconds.value_or(cur), cur);
    if (audible) {
      if (!speakerTimeline_.firstAudibleSeconds) speakerTimeline_.firstAudibleSeconds = cur;
      speakerTimeline_.lastAudibleSeconds = std::max(speakerTimeline_.lastAudibleSeconds.value_or(cur), cur);
    }
  }

  if (lastObservedAt_) {
    const double gap = now.secondsSince(*lastObservedAt_);
    // The unfinished bucket is thrown away and a new one starts now, so the unobserved stretch
    // counts neither as quiet nor as active. With the default of 5 s, a gap of 7 s does this and
    // one of exactly 5 s does not. Closed buckets are kept.
    if (gap > config_.gapThreshold) {
      ++droppedGapCount_;
      maximumGap_ = std::max(maximumGap_, gap);
      char message[128];
      std::snprintf(message, sizeof message, "sampling gap dropped count=%lld gap=%f maximumGap=%f",
                    static_cast<long long>(droppedGapCount_), gap, maximumGap_);
      log_.notice(message);
      resetBucketAccumulators();
      bucketStartedAt_ = now;
    }
  }

  lastObservedAt_ = now;
  if (!bucketStartedAt_) bucketStartedAt_ = now;
  ++sampleCount_;

  // Muted samples stay out of the sums and peaks, and the flag remembers them, so that silence
  // caused by muting is not taken for quiet.
  if (micMuted) {
    bucketHasMutedSamples_ = true;
  } else {
    if (hasSpeaker && speakerMuted) bucketHasMutedSamples_ = true;
    ++micSampleCount_;
    micSum_ += std::max(micLevel, 0.0f);
    // The first sample sets the position whatever its level; after that only a louder one moves
    // it, so equal peaks keep the earliest.
    if (!micMaxAudioSeconds_ || micLevel > micMax_) micMaxAudioSeconds_ = audioSeconds;
    micMax_ = std::max(micMax_, micLevel);
  }

  if (hasSpeaker && !speakerMuted) {
    ++speakerSampleCount_;
    speakerSum_ += std::max(speakerLevel, 0.0f);
    if (!speakerMaxAudioSeconds_ || speakerLevel > speakerMax_) speakerMaxAudioSeconds_ = audioSeconds;
    speakerMax_ = std::max(speakerMax_, speakerLevel);
    bucketHasSpeaker_ = true;
  }

  // The sample that reaches the length still belongs to this bucket. Ticks 0.066 s apart close it
  // after 16 intervals, at 1.056 s.
  if (now.secondsSince(*bucketStartedAt_) >= config_.bucketSeconds) closeBucket(now, audioSeconds);
}

void AudioActivityTracker::closeBucket(platform::Date now, double audioSeconds) {
  if (sampleCount_ < 1 || !bucketStartedAt_) return;
  Bucket bucket;
  bucket.wallStart = *bucketStartedAt_;
  bucket.wallEnd = now;
  bucket.audioEnd = audioSeconds;
  bucket.micMean = micSampleCount_ > 0 ? static_cast<float>(micSum_ / static_cast<double>(micSampleCount_)) : 0.0f;
  bucket.micMax = micMax_;
  // A bucket with no microphone samples has no peak position and takes its end instead.
  bucket.micMaxAudioSeconds = micMaxAudioSeconds_.value_or(audioSeconds);
  bucket.speakerMean =
      speakerSampleCount_ > 0 ? static_cast<float>(speakerSum_ / static_cast<double>(speakerSampleCount_)) : 0.0f;
  bucket.speakerMax = speakerMax_;
  bucket.speakerMaxAudioSeconds = speakerMaxAudioSeconds_.value_or(audioSeconds);
  bucket.hasSpeaker = bucketHasSpeaker_;
  bucket.micObserved = micSampleCount_ > 0;
  bucket.hasMutedSamples = bucketHasMutedSamples_;
  buckets_.push_back(bucket);
  resetBucketAccumulators();
  // The next bucket starts where this one ended, so no time is lost between them.
  bucketStartedAt_ = now;
  pruneBuckets(now);
}

void AudioActivityTracker::pruneBuckets(platform::Date now) {
  const platform::Date cutoff = now.addingSeconds(-config_.windowSeconds);
  // A bucket that straddles the cutoff is kept; the snapshot counts only its part inside the
  // window.
  std::erase_if(buckets_, [cutoff](const Bucket& bucket) { return bucket.wallEnd < cutoff; });
}

AudioActivitySnapshot AudioActivityTracker::snapshot(bool includeSpeaker, platform::Date now) {
  // Time may have passed since a bucket last closed, so old ones are dropped again. The bucket
  // still open is not part of the result.
  pruneBuckets(now);

  micMeans_.clear();
  speakerMeans_.clear();
  for (const Bucket& bucket : buckets_) {
    // Buckets without samples of a track are left out, as their zero mean would pull the noise
    // floor down.
    if (bucket.micObserved) micMeans_.push_back(bucket.micMean);
    if (bucket.hasSpeaker) speakerMeans_.push_back(bucket.speakerMean);
  }
  AudioActivitySnapshot result;
  result.micNoiseFloor = tenthPercentileInPlace(micMeans_);
  result.speakerNoiseFloor = tenthPercentileInPlace(speakerMeans_);
  result.micThreshold = thresholdFor(result.micNoiseFloor);
  result.speakerThreshold = thresholdFor(result.speakerNoiseFloor);

  const platform::Date cutoff = now.addingSeconds(-config_.windowSeconds);
  double observed = 0;
  double active = 0;
  for (const Bucket& bucket : buckets_) {
    // With the cutoff at 100 s, a bucket from 99.5 to 100.5 counts for 0.5 s.
    const platform::Date start = std::max(cutoff, bucket.wallStart);
    const double t = std::max(bucket.wallEnd.secondsSince(start), 0.0);
    // The floor comes from bucket means but the test uses the peak, so a short sound is enough to
    // make a whole bucket active.
    const bool micActive = bucket.micObserved && bucket.micMax > result.micThreshold;
    const bool speakerActive = includeSpeaker && bucket.hasSpeaker && bucket.speakerMax > result.speakerThreshold;
    if (micActive || speakerActive) {
      observed += t;
      active += t;
      double loud = 0;
      if (micActive && speakerActive) {
        loud = std::max(bucket.micMaxAudioSeconds, bucket.speakerMaxAudioSeconds);
      } else {
        loud = micActive ? bucket.micMaxAudioSeconds : bucket.speakerMaxAudioSeconds;
      }
      result.lastLoudAudioSeconds = std::max(result.lastLoudAudioSeconds.value_or(loud), loud);
    } else if (!bucket.hasMutedSamples) {
      // Muted time is left out so that it never makes a window quiet.
      observed += t;
    }
  }

  result.activeRatio = observed > 0 ? active / observed : 0;
  // By default 540 of the 600 s must be observed. With all 600 observed, 24 active seconds give
  // 0.04, which is below 0.05 and may be quiet; 30 give 0.05 and may not.
  result.isWindowFilled = observed >= config_.windowSeconds * config_.minimumBucketRatio;
  const bool quietCandidate = result.isWindowFilled && result.activeRatio < config_.maxActiveRatio;

  bool noRecentSpeech = true;
  if (lastMicSpeechEndSeconds || lastSpeakerSpeechEndSeconds) {
    // Each side falls back to the other, so a track that has had no speech does not affect the
    // maximum.
    const double latest = std::max(lastMicSpeechEndSeconds.value_or(lastSpeakerSpeechEndSeconds.value_or(0)),
                                   lastSpeakerSpeechEndSeconds.value_or(lastMicSpeechEndSeconds.value_or(0)));
    noRecentSpeech = config_.windowSeconds <= currentAudioSeconds_ - latest;
  }

  bool quiet = quietCandidate;
  if (asrRunning) {
    result.asrInputLive =
        lastInputAcceptedAt && now.secondsSince(*lastInputAcceptedAt) < config_.asrHeartbeatSeconds;
    // While recognition is receiving input, low levels are not enough: a full window must also
    // have passed since the last speech. If its input has stalled, its silence proves nothing and
    // the levels decide alone.
    quiet = quietCandidate && (!result.asrInputLive || noRecentSpeech);
  }

  if (quiet) {
    // Keeps the first quiet moment across snapshots; a single snapshot that is not quiet starts
    // the count over.
    if (!quietSince_) quietSince_ = now;
  } else {
    quietSince_.reset();
  }

  result.quietSince = quietSince_;
  result.speakerEverAudible = speakerEverAudible;
  result.currentAudioSeconds = currentAudioSeconds_;
  result.lastMicSpeechEndSeconds = lastMicSpeechEndSeconds;
  result.lastSpeakerSpeechEndSeconds = lastSpeakerSpeechEndSeconds;
  result.speakerFirstAudibleSeconds = speakerTimeline_.firstAudibleSeconds;
  result.speakerLastAudibleSeconds = speakerTimeline_.lastAudibleSeconds;
  result.speakerLastSupplySeconds = speakerTimeline_.lastSupplySeconds;
  result.isQuiet = quiet;
  return result;
}

}  // namespace ostrel
