/*
 * Drives ReferenceAEC with a fake canceller that logs what it is given, so that block sizes,
 * sample values and delays can be checked. Near-end audio goes through processNearEnd and
 * flushNearEnd on the test's own thread. Far-end boxes are queued in refContinuation and reach the
 * canceller on another thread, so the tests wait on the log's condition variable or for the
 * reference task to end. Harness builds the pair and shuts the reference task down.
 */
#include "capture/reference_aec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ostrel {
namespace {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

// Records what the path hands the canceller; near-end blocks come back unchanged.
struct FakeCanceller final : AEC3Processing {
  // The canceller is given away to ReferenceAEC, so the test keeps its view of it through this
  // shared log.
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int32_t> nearFrames;
    std::vector<std::vector<float>> nearBlocks;
    std::vector<std::int32_t> reverseFrames;
    std::vector<float> reverseSamples;
    std::vector<std::int32_t> delays;
    // While blockReverse is set, processReverse stays inside its call; reverseEntered tells the
    // test that a call has begun.
    bool blockReverse = false;
    bool reverseEntered = false;
  };
  explicit FakeCanceller(std::shared_ptr<Log> log) : log(std::move(log)) {}

  // Announces itself before it waits, so a test can know that the reference thread is held here.
  // The wait releases the mutex, which lets the test reach the log meanwhile. The samples are
  // logged after the wait, and the second notify wakes tests that count them.
  void processReverse(const float* block, std::int32_t frames) override {
    std::unique_lock lock(log->mutex);
    log->reverseEntered = true;
    log->changed.notify_all();
    log->changed.wait(lock, [&] { return !log->blockReverse; });
    log->reverseFrames.push_back(frames);
    log->reverseSamples.insert(log->reverseSamples.end(), block, block + frames);
    log->changed.notify_all();
  }
  void processNearEnd(float* block, std::int32_t frames) override {
    std::lock_guard lock(log->mutex);
    log->nearFrames.push_back(frames);
    log->nearBlocks.emplace_back(block, block + frames);
  }
  void setStreamDelayMs(std::int32_t delay) override {
    std::lock_guard lock(log->mutex);
    log->delays.push_back(delay);
  }

  std::shared_ptr<Log> log;
};

struct Harness {
  explicit Harness(const AudioFormat& micFormat, std::function<double()> hint = [] { return 0.0; }) {
    log = std::make_shared<FakeCanceller::Log>();
    // The factory runs inside create and writes through `this`; requestedRate already has its
    // initial 0 by then, so the recorded rate is kept.
    aec = ReferenceAEC::create(micFormat, std::move(hint), [this](std::int32_t rate) {
      requestedRate = rate;
      return std::make_unique<FakeCanceller>(log);
    });
  }
  // The order matters: a canceller held in processReverse is released first, or the reference task
  // could not end while it is awaited. A test that has already finished the queue needs nothing
  // more, and there is nothing to stop when create returned null.
  ~Harness() {
    if (!aec) return;
    {
      std::lock_guard lock(log->mutex);
      log->blockReverse = false;
      log->changed.notify_all();
    }
    if (aec->refContinuation().isFinished()) return;
    aec->refContinuation().finish();
    aec->awaitReferenceTask(5);
  }

  std::shared_ptr<FakeCanceller::Log> log;
  std::shared_ptr<ReferenceAEC> aec;
  std::int32_t requestedRate = 0;
};

// Every sample of a box has the same value, so a sample seen at the canceller tells which box it
// came from.
AudioCopyBox box(double rate, std::uint32_t channels, std::uint32_t frames, std::int64_t position, float value = 0.5f) {
  auto buffer = *PcmBuffer::make(AudioFormat::floatPlanar(rate, channels), frames);
  buffer.setFrameLength(frames);
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::uint32_t i = 0; i < frames; ++i) buffer.channel(c)[i] = value;
  }
  return {std::move(buffer), position, rate};
}

TEST(ReferenceAECTest, MonoAt48kNeedsNoConvertersAndBlocksAt480) {
  Harness h(AudioFormat::floatPlanar(48000, 1));
  ASSERT_TRUE(h.aec);
  EXPECT_EQ(h.requestedRate, 48000);
  EXPECT_FALSE(h.aec->hasNearInConverter());
  EXPECT_FALSE(h.aec->hasNearOutConverter());

  // 100 frames do not fill a block of 480, so nothing comes back, but the first box already fixes
  // the output position.
  EXPECT_FALSE(h.aec->processNearEnd(box(48000, 1, 100, 1000)));
  EXPECT_EQ(h.aec->outputFramePosition(), 1000);
  // 100 + 400 = 500 frames are now pending: one block of 480 goes out, at the position of the
  // first box and not of the one that completed it, and 20 are left.
  auto out = h.aec->processNearEnd(box(48000, 1, 400, 1100));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->buffer.frameLength(), 480u);
  EXPECT_EQ(out->framePosition, 1000);
  EXPECT_EQ(out->sampleRate, 48000);
  EXPECT_EQ(h.log->nearFrames, (std::vector<std::int32_t>{480}));

  // 20 pending samples come back as one padded block.
  auto flushed = h.aec->flushNearEnd();
  ASSERT_TRUE(flushed);
  EXPECT_EQ(flushed->buffer.frameLength(), 480u);
  // 1000 + 480: the frame after the last one returned.
  EXPECT_EQ(flushed->framePosition, 1480);
  // Index 19 holds the last real sample and index 20 the first of the padding.
  EXPECT_EQ(flushed->buffer.channel(0)[19], 0.5f);
  EXPECT_EQ(flushed->buffer.channel(0)[20], 0.0f);
  // The flush left nothing pending, so a second one returns nothing rather than a block of
  // silence.
  EXPECT_FALSE(h.aec->flushNearEnd());
}

TEST(ReferenceAECTest, FlushPadsHundredPendingSamples) {
  Harness h(AudioFormat::floatPlanar(48000, 1));
  ASSERT_FALSE(h.aec->processNearEnd(box(48000, 1, 100, 0)));
  auto flushed = h.aec->flushNearEnd();
  ASSERT_TRUE(flushed);
  ASSERT_EQ(flushed->buffer.frameLength(), 480u);
  for (int i = 100; i < 480; ++i) ASSERT_EQ(flushed->buffer.channel(0)[i], 0.0f);
}

TEST(ReferenceAECTest, ProcessingRatesFollowTheMicrophone) {
  struct Case {
    double micRate;
    std::uint32_t channels;
    std::int32_t apmRate;
    bool nearIn;
    bool nearOut;
  };
  // At 16 and 32 kHz the microphone's own rate is used and nothing is converted. 44.1 kHz is
  // processed at 48 kHz and needs a converter each way, while 48 kHz stereo needs one only on the
  // way in.
  for (const Case c : {Case{16000, 1, 16000, false, false}, Case{32000, 1, 32000, false, false},
                       Case{44100, 1, 48000, true, true}, Case{48000, 2, 48000, true, false}}) {
    Harness h(AudioFormat::floatPlanar(c.micRate, c.channels));
    ASSERT_TRUE(h.aec) << c.micRate;
    EXPECT_EQ(h.requestedRate, c.apmRate) << c.micRate;
    EXPECT_EQ(h.aec->framesPer10ms(), c.apmRate / 100) << c.micRate;
    EXPECT_EQ(h.aec->hasNearInConverter(), c.nearIn) << c.micRate;
    EXPECT_EQ(h.aec->hasNearOutConverter(), c.nearOut) << c.micRate;
  }
  // A rate of zero and a factory that returns null both make create return null, with no
  // half-built object.
  EXPECT_FALSE(ReferenceAEC::create(AudioFormat::floatPlanar(0, 1), {}));
  EXPECT_FALSE(ReferenceAEC::create(AudioFormat::floatPlanar(48000, 1), {}, [](std::int32_t) {
    return std::unique_ptr<AEC3Processing>();
  }));
}

TEST(ReferenceAECTest, At44kOutputPositionsAdvanceByReturnedSamples) {
  Harness h(AudioFormat::floatPlanar(44100, 1));
  std::int64_t expected = 0;
  std::int64_t returned = 0;
  for (int i = 0; i < 50; ++i) {
    auto out = h.aec->processNearEnd(box(44100, 1, 441, i * 441));
    // 441 frames make at most one block of 480 at 48 kHz, and the resampler's delay can leave it
    // short, so a call may return nothing.
    if (!out) continue;
    // The position counts the samples returned, not the boxes put in, so the outputs join without
    // gap or overlap.
    EXPECT_EQ(out->framePosition, expected);
    EXPECT_EQ(out->sampleRate, 44100);
    EXPECT_EQ(out->buffer.format().sampleRate, 44100);
    expected += out->buffer.frameLength();
    returned += out->buffer.frameLength();
  }
  for (auto frames : h.log->nearFrames) EXPECT_EQ(frames, 480);
  // About as many samples come back as went in, short by the resamplers' delay.
  EXPECT_GT(returned, 50 * 441 - 2000);
  // 22050 samples went in: more than 20050 must come back, and never more than went in.
  EXPECT_LE(returned, 50 * 441);
}

TEST(ReferenceAECTest, StreamDelayIsSetOnceFromTheFirstNonZeroHint) {
  std::atomic<double> hint{0};
  Harness h(AudioFormat::floatPlanar(48000, 1), [&] { return hint.load(); });
  // One second of blocks with a hint of zero: zero counts as not yet known, so no delay is set and
  // the hint is asked for again.
  for (int i = 0; i < 100; ++i) h.aec->processNearEnd(box(48000, 1, 480, i * 480));
  EXPECT_TRUE(h.log->delays.empty());
  // The sign is dropped and the fraction of a millisecond lost: -0.0123 s becomes 12. The later
  // 0.2 would be 200 and must not reach the canceller.
  hint = -0.0123;
  h.aec->processNearEnd(box(48000, 1, 480, 48000));
  hint = 0.2;
  h.aec->processNearEnd(box(48000, 1, 480, 48480));
  EXPECT_EQ(h.log->delays, (std::vector<std::int32_t>{12}));
}

TEST(ReferenceAECTest, FarEndIsConvertedAndRebuiltOnFormatChange) {
  Harness h(AudioFormat::floatPlanar(48000, 1));
  ReferenceAEC& aec = *h.aec;
  AECReferenceObserver observer(h.aec, 48000);
  EXPECT_TRUE(observer.acceptsSilence());
  EXPECT_TRUE(observer.bypassesMuteGate());

  auto stereo = box(48000, 2, 4800, 0, 0.25f);
  // Only the first frame differs between the channels: (0.25 + 0.75) / 2 = 0.5. A sum would give
  // 1.0, and one channel alone 0.25 or 0.75.
  stereo.buffer.channel(1)[0] = 0.75f;
  observer.consume(stereo.buffer, 0);
  auto waitFor = [&](size_t samples) {
    std::unique_lock lock(h.log->mutex);
    return h.log->changed.wait_for(lock, std::chrono::seconds(5),
                                   [&] { return h.log->reverseSamples.size() >= samples; });
  };
  ASSERT_TRUE(waitFor(4800));
  EXPECT_EQ(aec.refInSourceFormatHash(), "48000.0-2");
  {
    std::lock_guard lock(h.log->mutex);
    EXPECT_FLOAT_EQ(h.log->reverseSamples[0], 0.5f);  // the mean of the channels
    EXPECT_FLOAT_EQ(h.log->reverseSamples[1], 0.25f);
    for (auto frames : h.log->reverseFrames) EXPECT_EQ(frames, 480);
  }

  // 4410 frames at 44.1 kHz are 4800 at 48 kHz. Only 4000 are awaited, since the resampler holds
  // some back and just full blocks of 480 are passed on.
  AudioCopyBox resampled = box(44100, 2, 4410, 4800, 0.25f);
  h.aec->refContinuation().push(std::make_shared<AudioCopyBox>(std::move(resampled)));
  ASSERT_TRUE(waitFor(4800 + 4000));
  EXPECT_EQ(aec.refInSourceFormatHash(), "44100.0-2");

  PcmBuffer empty = *PcmBuffer::make(AudioFormat::floatPlanar(48000, 1), 16);
  observer.consume(empty, 0);  // no frames: nothing queued
  EXPECT_EQ(h.aec->refContinuation().size(), 0u);
}

TEST(ReferenceAECTest, OnlyTheNewest32QueuedBoxesReachTheCanceller) {
  Harness h(AudioFormat::floatPlanar(48000, 1));
  {
    std::lock_guard lock(h.log->mutex);
    // Holding the first box inside the canceller keeps the queue from being drained, which makes
    // the number of dropped boxes exact.
    h.log->blockReverse = true;
  }
  h.aec->refContinuation().push(std::make_shared<AudioCopyBox>(box(48000, 1, 480, 0, -1)));
  {
    std::unique_lock lock(h.log->mutex);
    // The first box must have left the queue before the others are pushed. Still queued, it would
    // be the oldest of 41, and nine would be dropped instead of eight.
    ASSERT_TRUE(h.log->changed.wait_for(lock, std::chrono::seconds(5), [&] { return h.log->reverseEntered; }));
  }
  for (int i = 0; i < 40; ++i) {
    h.aec->refContinuation().push(std::make_shared<AudioCopyBox>(box(48000, 1, 480, 480 * (i + 1), float(i))));
  }
  EXPECT_EQ(h.aec->refContinuation().droppedCount(), 8u);
  {
    std::lock_guard lock(h.log->mutex);
    h.log->blockReverse = false;
    h.log->changed.notify_all();
  }
  // Finishing closes the queue but does not discard what it holds: the one box held and the 32
  // queued ones make the 33 blocks below.
  h.aec->refContinuation().finish();
  ASSERT_TRUE(h.aec->awaitReferenceTask(5));
  std::lock_guard lock(h.log->mutex);
  ASSERT_EQ(h.log->reverseFrames.size(), 33u);
  EXPECT_EQ(h.log->reverseSamples[0], -1.0f);
  EXPECT_EQ(h.log->reverseSamples[480], 8.0f);  // boxes 0…7 were dropped
  EXPECT_EQ(h.log->reverseSamples.back(), 39.0f);
}

}  // namespace
}  // namespace ostrel
