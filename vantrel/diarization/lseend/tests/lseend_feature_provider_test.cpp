/*
 * Checks the feature provider by its queue sizes and by the input record of each step, without
 * running a model. The tests push samples of a known count and compare what waits in the audio and
 * mel queues, then read the warm-up mask and the size checks of LSEENDInput. The signal's content
 * hardly matters here; the counts do.
 */
#include "vantrel/diarization/lseend/lseend_feature_provider.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/diarization/lseend/tests/lseend_stand_ins.h"

namespace vantrel {
namespace {

std::vector<float> noise(std::int64_t count) {
  std::vector<float> samples(static_cast<size_t>(count));
  // A sine under a slower one, at most 0.2 in size. It depends only on the index, so each call
  // starts the same wave again.
  for (std::int64_t i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = 0.2f * std::sin(0.37f * static_cast<float>(i)) * std::sin(0.011f * static_cast<float>(i));
  return samples;
}

// 8 kHz, hop 80, window 200 (FFT 256), subsampling 10, chunk 5 ... with chunk 10 for the queue
// numbers: one step is 8,000 samples and the audio context 128 + 48 = 176 samples.
LSEENDMetadata queueMetadata() {
  auto m = testing::smallMetadata();
  m.chunkSize = 10;
  return m;
}

TEST(LSEENDFeatureProviderTest, QueuesWaitForWholeSteps) {
  const auto m = queueMetadata();
  auto session = LSEENDFeatureProvider::make(m);
  ASSERT_TRUE(session);
  auto& s = **session;
  // Both queues start with their left context as zeros: 128 samples, half of the FFT size, and 7
  // mel frames.
  EXPECT_EQ(s.audioQueue().availableFloats(), 128);
  EXPECT_EQ(s.melQueue().availableFloats(), 7 * m.nMels);
  EXPECT_EQ(s.flushSampleCount(), 2288);

  // A window takes 8,176 samples, of which 128 are already there, so 8,048 are needed. One fewer
  // must produce no mel frames; the next sample then releases 100 at once, 8,000 / 80.
  ASSERT_TRUE(s.pushAudio(noise(8047), std::nullopt, true));
  EXPECT_EQ(s.melQueue().availableFloats(), 7 * m.nMels);
  ASSERT_TRUE(s.pushAudio(noise(1), std::nullopt, true));
  EXPECT_EQ(s.melQueue().availableFloats(), (7 + 100) * m.nMels);

  s.reset();
  // Exactly three steps in one push: 24,048 + 128 = 24,176 queued, 24,000 consumed, and the 176
  // samples of context stay for the next window.
  ASSERT_TRUE(s.pushAudio(noise(3 * 8000 + 176 - 128), std::nullopt, true));
  EXPECT_EQ(s.melQueue().availableFloats(), (7 + 300) * m.nMels);
  EXPECT_EQ(s.audioQueue().availableFloats(), 176);

  // The tail: the flush samples, then zeros up to a whole step.
  s.reset();
  s.flush(false);
  // 128 + 2,288 = 2,416 samples, and 5,760 zeros bring them to the full window of 8,176.
  EXPECT_EQ(s.audioQueue().availableFloats(), 128 + 2288 + 5760);
  EXPECT_EQ(s.audioQueue().availableFloats(), s.audioQueue().paddedChunkFloats);
}

TEST(LSEENDFeatureProviderTest, StepsCarryTheWarmupMaskFirst) {
  const auto m = testing::smallMetadata();
  auto session = LSEENDFeatureProvider::make(m);
  ASSERT_TRUE(session);
  // Enough for two steps, which need 8,048 samples; a third would need 12,048.
  ASSERT_TRUE((*session)->pushAudio(noise(3 * 4000), std::nullopt, true));
  auto first = (*session)->nextInput();
  ASSERT_TRUE(first);
  ASSERT_NE(*first, nullptr);
  EXPECT_EQ((*first)->warmupFrames, 2);
  const auto* mask = static_cast<const float*>((*first)->decoderMask()->dataPointer());
  EXPECT_EQ(std::vector<float>(mask, mask + 5), (std::vector<float>{0, 0, 1, 1, 1}));
  auto second = (*session)->nextInput();
  ASSERT_TRUE(second);
  ASSERT_NE(*second, nullptr);
  EXPECT_EQ((*second)->warmupFrames, 0);
  // Reads through the pointer taken after the first step: the mask array is refilled in place, so
  // the first input's contents are gone by now.
  EXPECT_EQ(std::vector<float>(mask, mask + 5), (std::vector<float>(5, 1.0f)));

  // Mask counts and size checks of the input record.
  auto& input = **second;
  const std::vector<float> features(static_cast<size_t>(m.inputFramesPerStep() * m.nMels));
  ASSERT_TRUE(input.update(features, std::vector<float>(5, 1.0f)));
  EXPECT_EQ(input.warmupFrames, 0);
  // Negative zero compares equal to zero, so it counts as a warm-up frame too.
  ASSERT_TRUE(input.update(features, std::vector<float>{0, -0.0f, 0, 1, 1}));
  EXPECT_EQ(input.warmupFrames, 3);
  auto wrong = input.update(features, std::vector<float>(4, 1.0f));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().localizedDescription(), "Input size mismatch: new=4 expected=5");
  auto short_ = input.update(std::vector<float>(10), std::vector<float>(5, 1.0f));
  ASSERT_FALSE(short_);
  EXPECT_EQ(short_.error().localizedDescription(), "Input size mismatch: new=10 expected=" + std::to_string(features.size()));
}

TEST(LSEENDFeatureProviderTest, SameRateIsNotResampledAndOtherRatesAre) {
  const auto m = queueMetadata();
  auto session = LSEENDFeatureProvider::make(m);
  ASSERT_TRUE(session);
  // computingFeatures is false, so the samples stay in the audio queue, where they can be counted.
  ASSERT_TRUE((*session)->pushAudio(noise(1000), 8000.0, false));
  EXPECT_EQ((*session)->audioQueue().availableFloats(), 128 + 1000);
  // Half the rate leaves about half the samples, 1,600 to 800; the tolerance allows for the
  // converter's rounding at the edges.
  ASSERT_TRUE((*session)->pushAudio(noise(1600), 16000.0, false));
  EXPECT_NEAR((*session)->audioQueue().availableFloats(), 128 + 1000 + 800, 2);
}

}  // namespace
}  // namespace vantrel
