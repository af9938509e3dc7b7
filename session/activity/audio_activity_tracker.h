#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "library/model/audio_activity_snapshot.h"
#include "platform/core/date.h"
#include "platform/log/logger.h"

namespace ostrel {

// The 10th percentile as the activity window uses it: 0 when empty, else the element at
// index min(count - 1, floor(count * 0.1)) of the sorted values.
float tenthPercentile(std::span<const float> values);

// Condenses the per-tick levels of both tracks into one-second buckets over a ten-minute
// window and judges from them whether anything is being said. Main thread only; the
// recorder's tick is the only caller.
class AudioActivityTracker {
 public:
  struct Config {
    double windowSeconds = 600;
    double minimumBucketRatio = 0.9;
    double bucketSeconds = 1.0;
    double gapThreshold = 5.0;
    double maxActiveRatio = 0.05;
    double asrHeartbeatSeconds = 30;
  };

  struct SpeakerAudibilityTimeline {
    std::optional<double> firstAudibleSeconds;
    std::optional<double> lastAudibleSeconds;
    std::optional<double> lastSupplySeconds;
    // Speaker-track seconds seen at the previous observation.
    std::optional<double> previousFrameSeconds;
  };

  AudioActivityTracker() : AudioActivityTracker(Config()) {}
  explicit AudioActivityTracker(Config config);

  void reset();
  void observe(bool hasSpeaker, std::optional<double> speakerSupplySeconds, bool micMuted, bool speakerMuted,
               platform::Date now, float micLevel, float speakerLevel, double audioSeconds);
  AudioActivitySnapshot snapshot(bool includeSpeaker, platform::Date now);

  // Written by the recorder before each snapshot.
  std::optional<double> lastMicSpeechEndSeconds;
  std::optional<double> lastSpeakerSpeechEndSeconds;
  std::optional<platform::Date> lastInputAcceptedAt;
  bool asrRunning = false;
  // Also set by the recorder when the system audio's recognised speech moves on.
  bool speakerEverAudible = false;

  const Config& config() const { return config_; }
  std::size_t bucketCount() const { return buckets_.size(); }
  std::optional<platform::Date> bucketStartedAt() const { return bucketStartedAt_; }
  std::int64_t droppedGapCount() const { return droppedGapCount_; }
  double maximumGap() const { return maximumGap_; }
  double currentAudioSeconds() const { return currentAudioSeconds_; }
  const SpeakerAudibilityTimeline& speakerTimeline() const { return speakerTimeline_; }

 private:
  struct Bucket {
    platform::Date wallStart;
    platform::Date wallEnd;
    double audioEnd = 0;
    float micMean = 0;
    float micMax = 0;
    double micMaxAudioSeconds = 0;
    float speakerMean = 0;
    float speakerMax = 0;
    double speakerMaxAudioSeconds = 0;
    bool hasSpeaker = false;
    bool micObserved = false;
    bool hasMutedSamples = false;
  };

  void resetBucketAccumulators();
  void closeBucket(platform::Date now, double audioSeconds);
  void pruneBuckets(platform::Date now);

  Config config_;
  std::vector<Bucket> buckets_;
  std::optional<platform::Date> bucketStartedAt_;
  std::optional<platform::Date> lastObservedAt_;
  std::int64_t sampleCount_ = 0;
  std::int64_t micSampleCount_ = 0;
  std::int64_t speakerSampleCount_ = 0;
  bool bucketHasMutedSamples_ = false;
  double micSum_ = 0;
  double speakerSum_ = 0;
  float micMax_ = 0;
  std::optional<double> micMaxAudioSeconds_;
  float speakerMax_ = 0;
  std::optional<double> speakerMaxAudioSeconds_;
  bool bucketHasSpeaker_ = false;
  SpeakerAudibilityTimeline speakerTimeline_;
  double currentAudioSeconds_ = 0;
  std::optional<platform::Date> quietSince_;
  std::int64_t droppedGapCount_ = 0;
  double maximumGap_ = 0;
  // Sorting scratch kept across snapshots so that a tick allocates nothing.
  std::vector<float> micMeans_;
  std::vector<float> speakerMeans_;
  platform::log::Logger log_{"AudioActivity"};
};

}  // namespace ostrel
