/*
 * Feeds the activity tracker chosen levels at chosen times and checks the snapshots it returns:
 * noise floor, threshold, active share, quiet state and speaker timeline. `Driver` owns the
 * tracker and the clock, and its buckets are made of ticks, so a test reads as a run of one-second
 * stretches followed by a snapshot. No real time passes, which lets a loop cover ten minutes of
 * sound. The recogniser's state is set on the tracker directly.
 */
#include "session/activity/audio_activity_tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/log/log_sinks.h"

namespace ostrel {
namespace {

using platform::Date;

// Keeps the wall dates a large fixed distance from the audio seconds, so a value in one scale
// cannot pass for the other.
Date at(double seconds) { return Date::fromReferenceSeconds(800000000 + seconds); }

// Drives the tracker like the recorder's tick; the audio position follows the wall clock.
struct Driver {
  AudioActivityTracker tracker;
  double now = 0;
  bool started = false;

  // Time moves only when `now` is changed, so two ticks in a row fall on the same instant.
  void tick(float micLevel, bool micMuted = false, bool hasSpeaker = false, float speakerLevel = 0,
            std::optional<double> supply = std::nullopt, bool speakerMuted = false) {
    tracker.observe(hasSpeaker, supply, micMuted, speakerMuted, at(now), micLevel, speakerLevel, now);
  }
  // One bucket of `seconds` length at `micLevel`, observed every half second.
  void bucket(float micLevel, bool micMuted = false) {
    // The opening tick is made once; each later bucket begins at the closing tick of the one
    // before. Ticks at 0, 0.5 and 1 s make the first bucket, those at 1.5 and 2 s the second.
    if (!started) {
      tick(micLevel, micMuted);
      started = true;
    }
    now += 0.5;
    tick(micLevel, micMuted);
    now += 0.5;
    tick(micLevel, micMuted);
  }
  AudioActivitySnapshot snapshot(bool includeSpeaker = false) { return tracker.snapshot(includeSpeaker, at(now)); }
};

// The index is the count divided by ten, rounded down: 9 values give index 0, 10 give index 1 and
// 600 give index 60. The inputs are out of order, so picking without sorting fails.
TEST(TenthPercentile, PicksTheElementAtATenthOfTheSortedValues) {
  EXPECT_EQ(tenthPercentile({}), 0.0f);
  std::vector<float> nine{9, 3, 7, 5, 1, 8, 2, 6, 4};
  EXPECT_EQ(tenthPercentile(nine), 1.0f);
  std::vector<float> ten{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(tenthPercentile(ten), 2.0f);
  std::vector<float> many;
  for (int i = 599; i >= 0; --i) many.push_back(static_cast<float>(i));
  EXPECT_EQ(tenthPercentile(many), 60.0f);
}

TEST(AudioActivityTracker, WithoutBucketsTheFloorsAreZeroAndNothingIsQuiet) {
  Driver driver;
  // A single tick spans no time, so even a loud one closes no bucket. The threshold then rests on
  // its lower limit.
  driver.tick(0.5f);
  const AudioActivitySnapshot snapshot = driver.snapshot(true);
  EXPECT_EQ(snapshot.micNoiseFloor, 0.0f);
  EXPECT_EQ(snapshot.speakerNoiseFloor, 0.0f);
  EXPECT_EQ(snapshot.micThreshold, 0.0015f);
  EXPECT_EQ(snapshot.speakerThreshold, 0.0015f);
  EXPECT_EQ(snapshot.activeRatio, 0.0);
  EXPECT_FALSE(snapshot.isWindowFilled);
  EXPECT_FALSE(snapshot.isQuiet);
  EXPECT_FALSE(snapshot.quietSince.has_value());
}

TEST(AudioActivityTracker, FloorsAndThresholdsFollowTheBucketMeans) {
  struct Case {
    std::vector<float> means;
    float floor;
    float threshold;
  };
  // The thresholds are three times the floor, held between 0.0015 and 0.02: 0.002 gives 0.006,
  // 0.007 would give 0.021 and is cut to 0.02, 0.0004 would give 0.0012 and is raised to 0.0015.
  const std::vector<Case> cases = {
      {{0.001f, 0.002f, 0.003f, 0.004f, 0.005f, 0.006f, 0.007f, 0.008f, 0.009f, 0.010f}, 0.002f, 0.006f},
      {{0.007f, 0.008f, 0.009f}, 0.007f, 0.02f},
      {{0.0004f, 0.0009f}, 0.0004f, 0.0015f},
  };
  for (const Case& c : cases) {
    Driver driver;
    // Fed from loudest to quietest, so the floor cannot simply be one of the first buckets.
    for (auto it = c.means.rbegin(); it != c.means.rend(); ++it) driver.bucket(*it);
    const AudioActivitySnapshot snapshot = driver.snapshot();
    EXPECT_FLOAT_EQ(snapshot.micNoiseFloor, c.floor);
    EXPECT_FLOAT_EQ(snapshot.micThreshold, c.threshold);
  }
}

TEST(AudioActivityTracker, ALevelAtTheThresholdIsNotActiveAndNeitherIsASpeakerAtTheAudibleLimit) {
  Driver driver;
  // The silent buckets pin the floor at zero. With 13 or 14 buckets the tenth percentile is the
  // second smallest mean, so the level under test does not raise its own threshold.
  for (int i = 0; i < 12; ++i) driver.bucket(0);
  driver.bucket(0.0015f);
  AudioActivitySnapshot snapshot = driver.snapshot();
  ASSERT_EQ(snapshot.micThreshold, 0.0015f);
  EXPECT_EQ(snapshot.activeRatio, 0.0);
  EXPECT_FALSE(snapshot.lastLoudAudioSeconds.has_value());

  driver.bucket(0.0016f);
  snapshot = driver.snapshot();
  EXPECT_GT(snapshot.activeRatio, 0.0);
  EXPECT_DOUBLE_EQ(*snapshot.lastLoudAudioSeconds, driver.now - 0.5);

  driver.now += 0.5;
  driver.tick(0, false, true, 0.001f, std::nullopt);
  EXPECT_FALSE(driver.snapshot(true).speakerEverAudible);
  // Same instant as the tick before: a level over 0.001 counts at once, without waiting for a
  // bucket to close.
  driver.tick(0, false, true, 0.0011f, std::nullopt);
  EXPECT_TRUE(driver.snapshot(true).speakerEverAudible);
}

TEST(AudioActivityTracker, NeverQuietBeforeNineTenthsOfTheWindowWereObserved) {
  Driver driver;
  // Nine tenths of the 600 s window are 540 s, so 539 one-second buckets fall just short and the
  // next one fills it.
  for (int i = 0; i < 539; ++i) driver.bucket(0);
  AudioActivitySnapshot snapshot = driver.snapshot();
  EXPECT_FALSE(snapshot.isWindowFilled);
  EXPECT_FALSE(snapshot.isQuiet);

  driver.bucket(0);
  snapshot = driver.snapshot();
  EXPECT_TRUE(snapshot.isWindowFilled);
  EXPECT_TRUE(snapshot.isQuiet);
  ASSERT_TRUE(snapshot.quietSince.has_value());
  const Date since = *snapshot.quietSince;

  driver.bucket(0);
  // The start of a quiet stretch must stay put while the stretch lasts, not move along with each
  // snapshot.
  EXPECT_EQ(driver.snapshot().quietSince, since);
  // 5 % of 541 s: thirty loud buckets make the window active again.
  for (int i = 0; i < 30; ++i) driver.bucket(0.5f);
  // Now 30 of 571 observed seconds are loud, about 5.3 %.
  snapshot = driver.snapshot();
  EXPECT_FALSE(snapshot.isQuiet);
  EXPECT_FALSE(snapshot.quietSince.has_value());
}

TEST(AudioActivityTracker, MutedTimeNeverFillsTheWindowButAnActiveMutedBucketCounts) {
  Driver driver;
  // If muted time counted, 700 s would more than fill the window.
  for (int i = 0; i < 700; ++i) driver.bucket(0, true);
  AudioActivitySnapshot snapshot = driver.snapshot();
  EXPECT_FALSE(snapshot.isWindowFilled);
  EXPECT_FALSE(snapshot.isQuiet);
  EXPECT_EQ(snapshot.activeRatio, 0.0);

  // Muted for the first half of the bucket, loud for the second.
  driver.now += 0.5;
  driver.tick(0, true);
  driver.now += 0.5;
  driver.tick(0.5f);
  snapshot = driver.snapshot();
  // The mixed bucket is the only observed time, so its one active second is the whole share.
  EXPECT_DOUBLE_EQ(snapshot.activeRatio, 1.0);
}

TEST(AudioActivityTracker, RecentRecognisedSpeechVetoesQuietOnlyWhileTheRecogniserIsAlive) {
  Driver driver;
  for (int i = 0; i < 600; ++i) driver.bucket(0);
  ASSERT_TRUE(driver.snapshot().isQuiet);

  AudioActivityTracker& tracker = driver.tracker;
  tracker.asrRunning = true;
  // The levels are still silent, so only the recognised speech can hold quiet back here.
  tracker.lastMicSpeechEndSeconds = driver.now - 100;
  tracker.lastInputAcceptedAt = at(driver.now - 10);
  AudioActivitySnapshot snapshot = driver.snapshot();
  EXPECT_TRUE(snapshot.asrInputLive);
  EXPECT_FALSE(snapshot.isQuiet);

  // Speech 600 s of audio ago no longer counts.
  tracker.lastMicSpeechEndSeconds = driver.now - 600;
  EXPECT_TRUE(driver.snapshot().isQuiet);

  tracker.lastMicSpeechEndSeconds.reset();
  // Speech on either channel is enough; the microphone's mark is cleared first so that the
  // speaker's acts alone.
  tracker.lastSpeakerSpeechEndSeconds = driver.now - 100;
  EXPECT_FALSE(driver.snapshot().isQuiet);

  // The speech mark is as recent as before; what lifts the veto is the age of the last accepted
  // input. At 10 s the recogniser counts as live, at 30 s it no longer does.
  tracker.lastInputAcceptedAt = at(driver.now - 30);
  snapshot = driver.snapshot();
  EXPECT_FALSE(snapshot.asrInputLive);
  EXPECT_TRUE(snapshot.isQuiet);

  tracker.lastInputAcceptedAt = at(driver.now - 10);
  tracker.asrRunning = false;
  snapshot = driver.snapshot();
  EXPECT_FALSE(snapshot.asrInputLive);
  EXPECT_TRUE(snapshot.isQuiet);
}

TEST(AudioActivityTracker, APauseLongerThanTheGapThresholdStartsANewBucket) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  Driver driver;
  driver.bucket(0);
  driver.now += 0.5;
  driver.tick(0);

  // A step of exactly 5 s is still sampled time; only a longer one is dropped.
  driver.now += 5.0;
  driver.tick(0);
  EXPECT_EQ(driver.tracker.droppedGapCount(), 0);

  driver.now += 5.2;
  driver.tick(0);
  EXPECT_EQ(driver.tracker.droppedGapCount(), 1);
  // The dropped stretch belongs to no bucket: the new one begins at the tick after the gap, not at
  // the one before it.
  EXPECT_EQ(driver.tracker.bucketStartedAt(), at(driver.now));
  EXPECT_NEAR(driver.tracker.maximumGap(), 5.2, 1e-6);
  ASSERT_EQ(sink->messages().size(), 1u);
  EXPECT_EQ(sink->messages()[0].rfind("sampling gap dropped count=1 gap=5.2", 0), 0u) << sink->messages()[0];
  EXPECT_NE(sink->messages()[0].find("maximumGap=5.2"), std::string::npos);
}

TEST(AudioActivityTracker, TheSpeakerTimelineMovesOnlyWithNewSupply) {
  Driver driver;
  driver.now = 10;
  driver.tick(0, false, true, 0.5f, 1.0);
  driver.now = 11;
  driver.tick(0, false, true, 0.5f, 2.0);
  AudioActivitySnapshot snapshot = driver.snapshot(true);
  EXPECT_EQ(snapshot.speakerFirstAudibleSeconds, 10.0);
  EXPECT_EQ(snapshot.speakerLastAudibleSeconds, 11.0);
  EXPECT_EQ(snapshot.speakerLastSupplySeconds, 11.0);

  driver.tracker.reset();
  driver.now = 20;
  // On a fresh tracker a supply of 0 is no advance, so the level marks the speaker as heard but
  // puts no position on the timeline.
  driver.tick(0, false, true, 0.5f, 0.0);
  snapshot = driver.snapshot(true);
  EXPECT_TRUE(snapshot.speakerEverAudible);
  EXPECT_FALSE(snapshot.speakerFirstAudibleSeconds.has_value());
  EXPECT_FALSE(snapshot.speakerLastSupplySeconds.has_value());
}

TEST(AudioActivityTracker, ABucketStraddlingTheWindowStartCountsOnlyItsPartInside) {
  Driver driver;
  driver.tick(0);
  driver.now = 4.0;  // one four-second bucket, under the gap threshold
  driver.tick(0.5f);
  // The tick at 4 s has already opened the next bucket, so `bucket()` must skip its opening tick.
  // The loop then runs to 601 s, which puts the window at 1 to 601 s.
  driver.started = true;
  for (int i = 0; i < 597; ++i) driver.bucket(0);
  // The window starts 1 s into the loud bucket: 3 s active of 600 s observed.
  const AudioActivitySnapshot snapshot = driver.snapshot();
  EXPECT_NEAR(snapshot.activeRatio, 3.0 / 600.0, 1e-9);
}

}  // namespace
}  // namespace ostrel
