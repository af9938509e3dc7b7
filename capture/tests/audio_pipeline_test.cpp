/*
 * Checks the path of audio from the ring buffer through the drain thread to the observers and the
 * consumer, then to completion. A producer writes to the ring and signals a wakeup; the drain
 * thread copies frames into pooled buffers, which the consumer must release for the pool to lend
 * them again. When the pool runs dry the drain waits, the ring fills, and further writes are
 * refused whole and counted. Tests call stop() and awaitCompletion() before they read what an
 * observer recorded.
 */
#include "capture/audio_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log/log_sinks.h"

namespace ostrel {
namespace {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

// Sample i of channel c is start + i + 0.5 * c, so a frame out of order or in the wrong channel
// shows up as a wrong value. The ramps here stay far below 16777216, up to which a float holds
// whole numbers exactly, so tests can compare with equality.
PcmBuffer rampBuffer(std::uint32_t channels, std::uint32_t frames, float start) {
  auto buffer = *PcmBuffer::make(AudioFormat::floatPlanar(48000, channels), frames);
  buffer.setFrameLength(frames);
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::uint32_t i = 0; i < frames; ++i) buffer.channel(c)[i] = start + float(i) + 0.5f * float(c);
  }
  return buffer;
}

TEST(AudioRingBufferTest, SizesToPowerOfTwoWithMinimum) {
  // The capacity is in bytes, with 4 per float sample: 1 channel * 48000 * 2 s * 4 = 384000,
  // rounded up to 524288. The fourth case needs just 384 bytes and gets 8192.
  EXPECT_EQ(AudioRingBuffer::capacityFor(1, 48000, 2), 524288);
  EXPECT_EQ(AudioRingBuffer::capacityFor(2, 48000, 2), 1048576);
  EXPECT_EQ(AudioRingBuffer::capacityFor(1, 44100, 2), 524288);
  EXPECT_EQ(AudioRingBuffer::capacityFor(2, 48000, 0.001), 8192);
  EXPECT_EQ(AudioRingBuffer::create(0, 4096), nullptr);
  // 3000 is not a power of two. The neighbouring cases fail on the channel count: 0 and 3 are
  // refused, 2 is accepted.
  EXPECT_EQ(AudioRingBuffer::create(1, 3000), nullptr);
  EXPECT_EQ(AudioRingBuffer::create(3, 4096), nullptr);
  EXPECT_NE(AudioRingBuffer::create(2, 4096), nullptr);
}

TEST(AudioRingBufferTest, RefusesWholeWriteWhenFullAndCountsDrops) {
  auto ring = AudioRingBuffer::create(1, 4096);  // 1024 frames
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->write(rampBuffer(1, 1000, 0)));
  // 24 of the 100 frames would still fit, but a write is taken whole or not at all, so 100 are
  // counted as dropped.
  EXPECT_FALSE(ring->write(rampBuffer(1, 100, 0)));
  EXPECT_EQ(ring->droppedFrames(), 100u);
  EXPECT_EQ(ring->availableFrames(), 1000);
  // Silence that does not fit is refused as well, but it is not counted as dropped audio.
  EXPECT_FALSE(ring->fillSilence(100));
  EXPECT_EQ(ring->droppedFrames(), 100u);
  auto empty = rampBuffer(1, 10, 0);
  empty.setFrameLength(0);
  // An empty write succeeds and needs no room; a buffer with the wrong number of channels is
  // refused.
  EXPECT_TRUE(ring->write(empty));
  EXPECT_FALSE(ring->write(rampBuffer(2, 10, 0)));
}

TEST(AudioRingBufferTest, WrapsAroundInOrderForStereo) {
  auto ring = AudioRingBuffer::create(2, 8192);  // 1024 frames
  ASSERT_TRUE(ring);
  auto out = *PcmBuffer::make(AudioFormat::floatPlanar(48000, 2), 2048);
  // Writing and reading 900 frames moves the position close to the end, so the next 600 split into
  // 124 before it and 476 from the start.
  ASSERT_TRUE(ring->write(rampBuffer(2, 900, 0)));
  ASSERT_EQ(ring->read(out).frames, 900);
  ASSERT_TRUE(ring->write(rampBuffer(2, 600, 1000)));  // crosses the end of the storage
  const float interleaved[] = {7, 8, 9, 10};
  ASSERT_TRUE(ring->write(interleaved, 2));
  const auto read = ring->read(out);
  // The planar and the interleaved write come back in one read, because both are live audio and
  // the output has room for 2048 frames.
  ASSERT_EQ(read.frames, 602);
  EXPECT_FALSE(read.isFilledSilence);
  for (std::uint32_t i = 0; i < 600; ++i) {
    ASSERT_EQ(out.channel(0)[i], 1000.0f + float(i));
    ASSERT_EQ(out.channel(1)[i], 1000.5f + float(i));
  }
  EXPECT_EQ(out.channel(0)[600], 7);
  EXPECT_EQ(out.channel(1)[600], 8);
  EXPECT_EQ(out.channel(0)[601], 9);
  EXPECT_EQ(out.channel(1)[601], 10);

  // An interleaved producer's frames and a silence fill each crossing the end as well; the
  // silence overwrites every channel of what the storage held there before.
  std::vector<float> frames(2 * 600);
  for (std::size_t i = 0; i < 600; ++i) {
    frames[2 * i] = 2000.0f + float(i);
    frames[2 * i + 1] = -2000.0f - float(i);
  }
  // The position is now 1502, which is slot 478 of 1024; 546 frames fit before the end and 54 wrap
  // round.
  ASSERT_TRUE(ring->write(frames.data(), 600));
  ASSERT_EQ(ring->read(out).frames, 600);
  for (std::uint32_t i = 0; i < 600; ++i) {
    ASSERT_EQ(out.channel(0)[i], 2000.0f + float(i));
    ASSERT_EQ(out.channel(1)[i], -2000.0f - float(i));
  }
  // Starts at slot 54, so it wraps after 970 frames, over slots that still hold nonzero samples
  // from before.
  ASSERT_TRUE(ring->fillSilence(1000));
  const auto silence = ring->read(out);
  ASSERT_EQ(silence.frames, 1000);
  EXPECT_TRUE(silence.isFilledSilence);
  for (std::uint32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(out.channel(0)[i], 0.0f);
    ASSERT_EQ(out.channel(1)[i], 0.0f);
  }
}

TEST(AudioRingBufferTest, FilledSilenceNeverMixesWithLiveFrames) {
  auto ring = AudioRingBuffer::create(1, 8192);
  ASSERT_TRUE(ring);
  auto out = *PcmBuffer::make(AudioFormat::floatPlanar(48000, 1), 2000);
  // Moves the position to 990, so the silence below covers frames 1000 to 1299 and not a span near
  // zero.
  ASSERT_TRUE(ring->write(rampBuffer(1, 990, 1)));
  ASSERT_EQ(ring->read(out).frames, 990);
  ASSERT_TRUE(ring->write(rampBuffer(1, 10, 1)));
  ASSERT_TRUE(ring->fillSilence(100));
  ASSERT_TRUE(ring->fillSilence(200));  // joins the span before it
  ASSERT_TRUE(ring->write(rampBuffer(1, 50, 1)));

  // The output has room for 2000 frames, so the reads of 10, 300 and 50 end where live audio and
  // silence meet, not for lack of space.
  auto first = ring->read(out);
  EXPECT_EQ(first.frames, 10);
  EXPECT_FALSE(first.isFilledSilence);
  auto second = ring->read(out);
  EXPECT_EQ(second.frames, 300);
  EXPECT_TRUE(second.isFilledSilence);
  EXPECT_EQ(out.channel(0)[299], 0.0f);
  auto third = ring->read(out);
  EXPECT_EQ(third.frames, 50);
  EXPECT_FALSE(third.isFilledSilence);
  EXPECT_EQ(out.channel(0)[0], 1.0f);
  // An empty ring gives a read of 0 frames.
  EXPECT_EQ(ring->read(out).frames, 0);
}

TEST(BufferPoolTest, LendsLastReleasedFirstAndTracksDepth) {
  auto pool = BufferPool::create(2, AudioFormat::floatPlanar(48000, 1), 16);
  ASSERT_TRUE(pool);
  auto a = pool->acquire();
  a->buffer().setFrameLength(10);
  auto b = pool->acquire();
  EXPECT_EQ(pool->maxOutstanding(), 2);
  a->release();
  // With b still lent, the buffer that a released is the one free. Its frame length of 10 is reset
  // to 0 when it is lent again.
  auto c = pool->acquire();
  EXPECT_EQ(c.get(), a.get());
  EXPECT_EQ(c->buffer().frameLength(), 0u);
  EXPECT_EQ(BufferPool::create(0, AudioFormat::floatPlanar(48000, 1), 16), nullptr);

  // Buffers do not keep their pool alive: it is destroyed here although b and c are still out.
  std::weak_ptr<BufferPool> weak = pool;
  pool.reset();
  b->release();  // its pool is gone: nothing happens
  EXPECT_TRUE(weak.expired());
}

// Records what the consumer gets; can be made slow, or hold on to every buffer.
class RecordingConsumer : public PooledBufferConsumer {
 public:
  void append(std::shared_ptr<PooledAudioBuffer> buffer, std::int64_t position) override {
    // Held through the sleep as well, so a test that takes this mutex may wait up to one delay.
    std::lock_guard lock(mutex);
    positions.push_back(position);
    const auto& pcm = buffer->buffer();
    for (std::uint32_t i = 0; i < pcm.frameLength(); ++i) samples.push_back(pcm.channel(0)[i]);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (holdAll) {
      // Returning without a release keeps the buffer out of the pool, which is how a test makes
      // the drain run dry.
      held.push_back(std::move(buffer));
      return;
    }
    buffer->release();
  }
  void finish(Finished done) override {
    {
      std::lock_guard lock(mutex);
      finishedWithFrames = std::int64_t(samples.size());
      // Held buffers go back before done is called, and done runs after the lock is released, so
      // it may use the consumer again.
      for (auto& buffer : held) buffer->release();
      held.clear();
    }
    done({});
  }

  std::mutex mutex;
  std::vector<std::int64_t> positions;
  std::vector<float> samples;
  std::vector<std::shared_ptr<PooledAudioBuffer>> held;
  std::chrono::milliseconds delay{0};
  bool holdAll = false;
  // Stays -1 until finish() has run, so 0 means that it finished without any frames.
  std::int64_t finishedWithFrames = -1;
};

// Copies what it is given without a lock, so its vectors may be read only once the pipeline has
// completed.
class RecordingObserver : public AudioObserver {
 public:
  RecordingObserver(bool silence, bool bypass) : silence_(silence), bypass_(bypass) {}
  void consume(const PcmBuffer& buffer, std::int64_t position) override {
    positions.push_back(position);
    frames.push_back(buffer.frameLength());
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) samples.push_back(buffer.channel(0)[i]);
  }
  bool acceptsSilence() const override { return silence_; }
  bool bypassesMuteGate() const override { return bypass_; }

  std::vector<std::int64_t> positions;
  std::vector<std::uint32_t> frames;
  std::vector<float> samples;

 private:
  bool silence_;
  bool bypass_;
};

// Each position must equal the sum of the lengths before it, starting from 0; a gap, an overlap or
// a repeat fails. The assertion leaves this helper, not the test that called it.
void expectContiguous(const std::vector<std::int64_t>& positions, const std::vector<std::uint32_t>& frames) {
  std::int64_t expected = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    ASSERT_EQ(positions[i], expected) << "buffer " << i;
    expected += frames[i];
  }
}

TEST(AudioPipelineTest, SlowConsumerNeverBlocksProducerAndDropsWholeWrites) {
  auto consumer = std::make_shared<RecordingConsumer>();
  consumer->delay = std::chrono::milliseconds(20);
  auto observer = std::make_shared<RecordingObserver>(false, false);
  auto pipeline = AudioPipeline::create(AudioFormat::floatPlanar(48000, 1), {observer}, consumer);
  ASSERT_TRUE(pipeline);
  pipeline->startDrainThread();

  // 5 s of audio in 10 ms writes, as fast as possible: far faster than the consumer.
  constexpr int kWrites = 500;
  const auto block = rampBuffer(1, 480, 0);
  int refused = 0;
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < kWrites; ++i) {
    if (!pipeline->ringBuffer().write(block)) ++refused;
    pipeline->signalWakeup();
  }
  // A producer that waited for the consumer would need 20 ms per buffer taken after the
  // pool ran dry: seconds in all.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
  // 500 writes of 480 frames are 240000, while the ring holds 131072, so a slow consumer must lead
  // to refusals.
  EXPECT_GT(refused, 0);
  EXPECT_EQ(pipeline->ringBuffer().droppedFrames(), std::uint64_t(refused) * 480);

  {
    // The drain thread reads it in every append.
    std::lock_guard lock(consumer->mutex);
    consumer->delay = std::chrono::milliseconds(0);
  }
  pipeline->stop();
  ASSERT_TRUE(pipeline->awaitCompletion(5));
  std::lock_guard lock(consumer->mutex);
  // stop() still delivers what the ring had accepted, and positions count accepted frames alone,
  // so refused writes leave no gap for the observer.
  EXPECT_EQ(consumer->finishedWithFrames, std::int64_t(kWrites - refused) * 480);
  EXPECT_EQ(pipeline->publishedFramePosition(), consumer->finishedWithFrames);
  expectContiguous(observer->positions, observer->frames);
}

TEST(AudioPipelineTest, RealTimeProducerThreadDeliversContiguousPositions) {
  platform::log::ScopedSink sink(std::make_shared<platform::log::CaptureSink>());
  auto consumer = std::make_shared<RecordingConsumer>();
  auto observer = std::make_shared<RecordingObserver>(true, false);
  auto pipeline = AudioPipeline::create(AudioFormat::floatPlanar(48000, 1), {observer}, consumer);
  ASSERT_TRUE(pipeline);
  pipeline->startDrainThread();

  std::thread producer([&] {
    float next = 0;
    for (int i = 0; i < 200; ++i) {
      auto block = rampBuffer(1, 256, next);
      next += 256;
      // True for i = 49, 99, 149 and 199, which gives four silences of 128 frames.
      if (i % 50 == 49) {
        pipeline->ringBuffer().fillSilence(128);
      }
      pipeline->ringBuffer().write(block);
      pipeline->signalWakeup();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Joined before stop(), so that no write can arrive after the end has been asked for.
  producer.join();
  pipeline->stop();
  ASSERT_TRUE(pipeline->awaitCompletion(5));
  EXPECT_FALSE(pipeline->awaitCompletion(0.05));  // done is signalled once

  expectContiguous(observer->positions, observer->frames);
  std::lock_guard lock(consumer->mutex);
  // 51200 live and 512 silent frames make 51712. That is less than the ring holds, so nothing may
  // be dropped even if the drain thread runs late.
  ASSERT_EQ(consumer->samples.size(), 200u * 256 + 4u * 128);
  EXPECT_EQ(pipeline->ringBuffer().droppedFrames(), 0u);
}

TEST(AudioPipelineTest, SilenceReachesOnlyObserversThatAcceptIt) {
  auto consumer = std::make_shared<RecordingConsumer>();
  auto accepting = std::make_shared<RecordingObserver>(true, false);
  auto refusing = std::make_shared<RecordingObserver>(false, false);
  auto pipeline = AudioPipeline::create(AudioFormat::floatPlanar(48000, 1), {accepting, refusing}, consumer);
  ASSERT_TRUE(pipeline);
  // Written before the drain thread starts, so the order of 100 live, 300 silent and 100 live
  // frames is fixed.
  ASSERT_TRUE(pipeline->ringBuffer().write(rampBuffer(1, 100, 1)));
  ASSERT_TRUE(pipeline->ringBuffer().fillSilence(300));
  ASSERT_TRUE(pipeline->ringBuffer().write(rampBuffer(1, 100, 1)));
  pipeline->startDrainThread();
  pipeline->stop();
  ASSERT_TRUE(pipeline->awaitCompletion(5));

  EXPECT_EQ(accepting->samples.size(), 500u);
  EXPECT_EQ(refusing->samples.size(), 200u);
  // Silence still moves the position on, so an observer that refuses it sees a jump from 100 to
  // 400.
  EXPECT_EQ(refusing->positions, (std::vector<std::int64_t>{0, 400}));
  std::lock_guard lock(consumer->mutex);
  // The consumer gets the silence too, as a buffer of its own at 100.
  EXPECT_EQ(consumer->positions, (std::vector<std::int64_t>{0, 100, 400}));
}

// A writer that falls behind: its appends hold the pool's 8 buffers, the ring keeps what
// follows, and the producer's buffers that no longer fit are refused whole and counted.
// Nothing else is lost: every frame either reaches the consumer, in order, or is counted.
TEST(AudioPipelineTest, ConsumerHoldingEveryBufferStallsDrainAndRingDrops) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  auto consumer = std::make_shared<RecordingConsumer>();
  consumer->holdAll = true;
  auto pipeline = AudioPipeline::create(AudioFormat::floatPlanar(48000, 1), {}, consumer);
  ASSERT_TRUE(pipeline);
  pipeline->startDrainThread();
  // 8 buffers fill the pool, then the ring (131072 frames) fills behind them.
  constexpr int kWrites = 80;
  constexpr std::uint32_t kFrames = 4096;
  int refused = 0;
  for (int i = 0; i < kWrites; ++i) {
    if (!pipeline->ringBuffer().write(rampBuffer(1, kFrames, 0))) ++refused;
    pipeline->signalWakeup();
    // Gives the drain thread time to take its buffers while the ring fills.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(pipeline->ringBuffer().droppedFrames(), 0u);
  EXPECT_EQ(pipeline->ringBuffer().droppedFrames(), std::uint64_t(refused) * kFrames);
  EXPECT_EQ(pipeline->pool().outstanding(), 8);
  pipeline->stop();
  // The drain thread is waiting for a free buffer, so stop() alone cannot finish the pipeline.
  EXPECT_FALSE(pipeline->awaitCompletion(0.3));  // stuck in acquire

  std::vector<std::shared_ptr<PooledAudioBuffer>> held;
  {
    std::lock_guard lock(consumer->mutex);
    // Cleared together with the swap; otherwise the following appends could empty the pool again.
    consumer->holdAll = false;
    held.swap(consumer->held);
  }
  // Done outside the lock, so the drain thread that this unblocks can enter append() at once.
  for (auto& buffer : held) buffer->release();
  ASSERT_TRUE(pipeline->awaitCompletion(5));
  bool logged = false;
  for (const auto& record : sink->records()) {
    logged = logged || record.message.find("ring dropped " + std::to_string(refused * kFrames) + " frames") !=
                           std::string::npos;
  }
  EXPECT_TRUE(logged);
  std::lock_guard lock(consumer->mutex);
  ASSERT_EQ(consumer->samples.size(), std::size_t(kWrites - refused) * kFrames);
  for (std::size_t i = 0; i < consumer->samples.size(); ++i) {
    // Each write is a ramp from 0 to 4095, so accepted writes that arrive whole and in order
    // repeat every 4096 samples.
    ASSERT_EQ(consumer->samples[i], float(i % kFrames)) << "frame " << i;
  }
}

TEST(AudioPipelineTest, StopDeliversEveryHeldFrameThroughTheGate) {
  auto gate = std::make_shared<MuteGate>(0.5);
  auto consumer = std::make_shared<RecordingConsumer>();
  auto bypass = std::make_shared<RecordingObserver>(true, true);
  auto after = std::make_shared<RecordingObserver>(false, false);
  auto pipeline = AudioPipeline::create(AudioFormat::floatPlanar(48000, 1), {bypass, after}, consumer, gate);
  ASSERT_TRUE(pipeline);
  // Muted before the drain starts, so the first frame is already covered.
  gate->setMute(MuteKind::meet);
  pipeline->startDrainThread();
  for (int i = 0; i < 20; ++i) {
    // Block i starts at i * 4800 + 1, so sample n of the stream is n + 1 and never 0, which keeps
    // live audio apart from muted zeros. The 96000 frames fit in the ring even before any are
    // drained.
    ASSERT_TRUE(pipeline->ringBuffer().write(rampBuffer(1, 4800, float(i * 4800 + 1))));
    pipeline->signalWakeup();
  }
  pipeline->stop();
  ASSERT_TRUE(pipeline->awaitCompletion(5));

  std::lock_guard lock(consumer->mutex);
  ASSERT_EQ(consumer->samples.size(), 96000u);
  for (float sample : consumer->samples) ASSERT_EQ(sample, 0.0f);
  // The bypassing observer saw the audio unzeroed, once, at the gate's input positions.
  ASSERT_EQ(bypass->samples.size(), 96000u);
  for (size_t i = 0; i < bypass->samples.size(); i += 997) ASSERT_EQ(bypass->samples[i], float(i + 1));
  expectContiguous(bypass->positions, bypass->frames);
  // Muted audio counts as silence for an observer behind the gate, and this one does not accept
  // silence.
  EXPECT_TRUE(after->samples.empty());
  // Muting replaces the samples but not the time: the position still advances by all 96000 frames.
  EXPECT_EQ(pipeline->publishedFramePosition(), 96000);
}

TEST(AudioPipelineTest, RefusesFormatsItCannotRing) {
  auto consumer = std::make_shared<RecordingConsumer>();
  // Three channels are refused here as they are by the ring itself, and so is a sample rate of 0.
  EXPECT_EQ(AudioPipeline::create(AudioFormat::floatPlanar(48000, 3), {}, consumer), nullptr);
  EXPECT_EQ(AudioPipeline::create(AudioFormat::floatPlanar(0, 1), {}, consumer), nullptr);
}

}  // namespace
}  // namespace ostrel
