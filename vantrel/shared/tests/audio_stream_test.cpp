/*
 * Checks a stream that collects samples written in arbitrary sizes and hands them out as
 * overlapping, time-stamped chunks. Chunks leave either by push, when a write completes one for a
 * bound callback, or by pull through readChunk and withNextChunk. The tests use 16000-sample
 * chunks that advance by 8000, and ramps whose values count upward, so the first value of a chunk
 * gives its position in the stream. They cover start-up, gaps and overlaps in timed writes, and
 * what stays readable after a callback fails or unbinds.
 */
#include "vantrel/shared/audio_stream.h"

#include <gtest/gtest.h>

#include <numeric>

#include "vantrel/shared/tests/test_audio.h"

namespace vantrel {
namespace {

using Startup = AudioStreamStartupStrategy;
using Chunking = AudioStreamChunkingStrategy;

// Values start at 1 by default, so real samples cannot be confused with the zeros the stream
// inserts as silence.
std::vector<float> rampAudioStream(size_t n, float from = 1) {
  std::vector<float> out(n);
  std::iota(out.begin(), out.end(), from);
  return out;
}

std::unique_ptr<AudioStream> makeStream(Startup startup, Chunking chunking = Chunking::useFixedSkip,
                                        std::optional<double> capacity = std::nullopt) {
  AudioStream::Options options;
  options.chunkDuration = 1.0;
  options.chunkSkip = 0.5;
  options.startupStrategy = startup;
  options.chunkingStrategy = chunking;
  options.bufferCapacity = capacity;
  auto stream = AudioStream::create(options);
  // EXPECT and not ASSERT, because ASSERT returns without a value and works only in void
  // functions. On failure the caller gets a null pointer.
  EXPECT_TRUE(stream);
  return stream ? std::move(*stream) : nullptr;
}

struct Collector {
  std::vector<AudioStream::Chunk> chunks;
  AudioStream::Callback callback() {
    // The callback captures this, so the collector has to stay at the same address and outlive
    // each write made while it is bound. The samples arrive by reference and are copied into the
    // chunk.
    return [this](const std::vector<float>& samples, double time) {
      chunks.push_back({samples, time});
      return platform::Result<void, platform::Error>();
    };
  }
};

TEST(AudioStream, WaitForFullChunkWithFixedSkip) {
  auto stream = makeStream(Startup::waitForFullChunk);
  EXPECT_EQ(stream->chunkSize(), 16000);
  EXPECT_EQ(stream->skipSize(), 8000);
  EXPECT_EQ(stream->overlapSize(), 8000);
  Collector collector;
  stream->bind(collector.callback());
  auto first = rampAudioStream(16000);
  ASSERT_TRUE(stream->write(first));
  ASSERT_EQ(collector.chunks.size(), 1u);
  EXPECT_EQ(collector.chunks[0].time, 0.0);
  EXPECT_EQ(collector.chunks[0].samples, first);
  ASSERT_TRUE(stream->write(rampAudioStream(8000, 16001)));
  ASSERT_EQ(collector.chunks.size(), 2u);
  EXPECT_DOUBLE_EQ(collector.chunks[1].time, 0.5);
  // The second chunk reuses the last 8000 samples of the first, so 8000 new ones complete it:
  // values 8001 to 24000, starting at 8000 / 16000 = 0.5 s.
  EXPECT_EQ(collector.chunks[1].samples, rampAudioStream(16000, 8001));
}

TEST(AudioStream, StartSilentLeadsWithTheOverlapAsSilence) {
  auto stream = makeStream(Startup::startSilent);
  Collector collector;
  stream->bind(collector.callback());
  ASSERT_TRUE(stream->write(rampAudioStream(8000)));
  ASSERT_EQ(collector.chunks.size(), 1u);
  // The 8000 overlap samples are preset to zero, so half a chunk of real audio is enough for the
  // first delivery. The silence lies before time zero, which puts the chunk's start at -0.5 s.
  EXPECT_DOUBLE_EQ(collector.chunks[0].time, -0.5);
  std::vector<float> expected(8000, 0.0f);
  auto tail = rampAudioStream(8000);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(collector.chunks[0].samples, expected);
}

TEST(AudioStream, RampUpGrowsTheChunkBySkips) {
  auto stream = makeStream(Startup::rampUpChunkSize);
  Collector collector;
  stream->bind(collector.callback());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream->write(rampAudioStream(8000, 1 + 8000.0f * i)));
  ASSERT_EQ(collector.chunks.size(), 3u);
  EXPECT_EQ(collector.chunks[0].samples.size(), 8000u);
  EXPECT_EQ(collector.chunks[0].time, 0.0);
  EXPECT_EQ(collector.chunks[1].samples, rampAudioStream(16000));
  // The second chunk still starts at 0 because it grows from 8000 to 16000 samples instead of
  // advancing. Only from the third chunk on does the start move by a skip.
  EXPECT_EQ(collector.chunks[1].time, 0.0);
  EXPECT_EQ(collector.chunks[2].samples, rampAudioStream(16000, 8001));
  EXPECT_DOUBLE_EQ(collector.chunks[2].time, 0.5);
}

TEST(AudioStream, MostRecentKeepsOnlyTheNewestAudio) {
  auto stream = makeStream(Startup::waitForFullChunk, Chunking::useMostRecent);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(stream->write(rampAudioStream(8000, 1 + 8000.0f * i)));
  auto chunk = stream->readChunk();
  ASSERT_TRUE(chunk);
  // 40000 samples were written and the newest 16000 are returned, so the chunk starts with value
  // 24001 at 24000 / 16000 = 1.5 s. Older audio is dropped, which is why no chunk is left below.
  EXPECT_EQ(chunk->samples, rampAudioStream(16000, 24001));
  EXPECT_DOUBLE_EQ(chunk->time, 1.5);
  EXPECT_FALSE(stream->hasChunk());
  ASSERT_TRUE(stream->write(rampAudioStream(8000, 40001)));
  chunk = stream->readChunk();
  ASSERT_TRUE(chunk);
  // One skip of new audio is enough for the next chunk, which overlaps the previous one by 8000
  // samples.
  EXPECT_EQ(chunk->samples, rampAudioStream(16000, 32001));
  EXPECT_DOUBLE_EQ(chunk->time, 2.0);
}

TEST(AudioStream, InvalidParameters) {
  struct Case {
    double duration;
    std::optional<double> skip;
    std::optional<double> capacity;
    AudioStreamError error;
  } cases[] = {
      {0.00001, std::nullopt, std::nullopt, AudioStreamError::invalidChunkDuration},
      {1.0, 1.5, std::nullopt, AudioStreamError::invalidChunkSkip},
      {1.0, 0.00001, std::nullopt, AudioStreamError::invalidChunkSkip},
      {1.0, 0.5, 0.9, AudioStreamError::bufferTooSmall},
  };
  // At 16000 Hz, 0.00001 s is 0.16 of a sample, too short for a chunk or a skip. A skip must not
  // exceed the chunk, and the buffer has to hold at least one full chunk, which 0.9 s cannot.
  for (const auto& c : cases) {
    AudioStream::Options options;
    options.chunkDuration = c.duration;
    options.chunkSkip = c.skip;
    options.bufferCapacity = c.capacity;
    auto stream = AudioStream::create(options);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), c.error);
  }
}

TEST(AudioStream, TimedWritesFillGapsAndOverwriteOverlaps) {
  auto gapped = makeStream(Startup::waitForFullChunk);
  // The time passed to write is that of the block's end, not its start: 8000 samples ending at 0.5
  // s begin at 0.
  ASSERT_TRUE(gapped->write(rampAudioStream(8000), 0.5));
  // Ends at 16000 samples + 100 missing before it.
  ASSERT_TRUE(gapped->write(rampAudioStream(7900, 8001), (16000.0) / 16000));
  auto chunk = gapped->readChunk();
  ASSERT_TRUE(chunk);
  std::vector<float> expected = rampAudioStream(8000);
  expected.insert(expected.end(), 100, 0.0f);
  auto tail = rampAudioStream(7900, 8001);
  expected.insert(expected.end(), tail.begin(), tail.end());
  // The second block ends at sample 16000 and has 7900 samples, so it begins at 8100. The 100
  // samples missing after 8000 are filled with zeros, keeping later audio at its proper time.
  EXPECT_EQ(chunk->samples, expected);

  auto overlapped = makeStream(Startup::waitForFullChunk);
  ASSERT_TRUE(overlapped->write(rampAudioStream(8000)));
  // This block's end places its first 100 samples over the last 100 buffered ones.
  ASSERT_TRUE(overlapped->write(std::vector<float>(8100, -1.0f), 1.0));
  chunk = overlapped->readChunk();
  ASSERT_TRUE(chunk);
  // 8100 samples ending at 16000 begin at 7900, so the newer block replaces the last 100 buffered
  // samples and the chunk still totals 16000.
  expected = rampAudioStream(7900);
  expected.insert(expected.end(), 8100, -1.0f);
  EXPECT_EQ(chunk->samples, expected);
  EXPECT_EQ(chunk->time, 0.0);
}

TEST(AudioStream, GapLongerThanTheBufferDoesNotBreakTheStream) {
  auto stream = makeStream(Startup::waitForFullChunk);
  ASSERT_TRUE(stream->write(rampAudioStream(100)));
  ASSERT_TRUE(stream->write(rampAudioStream(30000), 10.0));
  auto chunk = stream->readChunk();
  ASSERT_TRUE(chunk);
  // The block ends at sample 160000 and only its last 24000 samples are kept. The first 6000 are
  // lost, so the chunk begins with value 6001 at 136000 / 16000 = 8.5 s.
  EXPECT_EQ(chunk->samples, rampAudioStream(16000, 6001));
  EXPECT_DOUBLE_EQ(chunk->time, 10.0 - 24000.0 / 16000);
}

TEST(AudioStream, EmptyWriteDeliversNothing) {
  auto stream = makeStream(Startup::waitForFullChunk);
  ASSERT_TRUE(stream->write(rampAudioStream(16000)));
  Collector collector;
  stream->bind(collector.callback());
  // A full chunk was waiting before the callback was bound. Neither bind nor an empty write
  // delivers it, so it stays available.
  ASSERT_TRUE(stream->write(std::vector<float>{}));
  EXPECT_TRUE(collector.chunks.empty());
  EXPECT_TRUE(stream->hasChunk());
}

TEST(AudioStream, FailingCallbackLeavesLaterChunksForPulling) {
  auto stream = makeStream(Startup::waitForFullChunk);
  ASSERT_TRUE(stream->write(rampAudioStream(16000)));
  int calls = 0;
  stream->bind([&](const std::vector<float>&, double) -> platform::Result<void, platform::Error> {
    ++calls;
    return platform::fail(platform::Error{"Consumer", 1, "busy", {}});
  });
  // The write delivers the chunk that was already waiting, and its callback fails. Delivery stops
  // there and the error comes back from write, although the new samples are stored.
  auto written = stream->write(rampAudioStream(8000, 16001));
  ASSERT_FALSE(written);
  EXPECT_EQ(std::get<platform::Error>(written.error()).description, "busy");
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(stream->hasChunk());
  auto chunk = stream->readChunk();
  ASSERT_TRUE(chunk);
  // The chunk at 0 went to the failing callback and is not offered again; reading continues with
  // the one at 0.5 s.
  EXPECT_DOUBLE_EQ(chunk->time, 0.5);
  EXPECT_EQ(chunk->samples, rampAudioStream(16000, 8001));
}

TEST(AudioStream, CallbackMayUnbindWhileItRuns) {
  auto stream = makeStream(Startup::waitForFullChunk);
  int calls = 0;
  stream->bind([&](const std::vector<float>&, double) {
    ++calls;
    stream->unbind();
    return platform::Result<void, platform::Error>();
  });
  // 32000 samples complete more than one chunk. The binding has to be checked again after each
  // callback, so that unbinding stops delivery at once and leaves the rest for pulling.
  ASSERT_TRUE(stream->write(rampAudioStream(32000)));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(stream->hasChunk());
}

TEST(AudioStream, BuffersAreConvertedToTheStreamRate) {
  auto stream = makeStream(Startup::waitForFullChunk);
  auto buffer = PcmBuffer::make({48000, 2, CommonFormat::float32, false}, 48000);
  buffer->frameLength = 48000;
  buffer->channels[0] = testing::sine(300, 48000, 48000);
  buffer->channels[1] = buffer->channels[0];
  ASSERT_TRUE(stream->write(*buffer));
  auto chunk = stream->readChunk();
  ASSERT_TRUE(chunk);
  // 48000 frames at 48 kHz become one second at 16 kHz, just enough for a chunk. A resampler that
  // returned even one sample fewer would leave readChunk empty.
  EXPECT_EQ(chunk->samples.size(), 16000u);
  std::vector<float> middle(chunk->samples.begin() + 4000, chunk->samples.begin() + 12000);
  EXPECT_NEAR(testing::dominantFrequency(middle, 16000, 250, 350, 1), 300, 1);

  PcmBuffer hollow;
  hollow.format = {48000, 2, CommonFormat::float32, false};
  hollow.frameLength = 5;
  auto failed = stream->write(hollow);
  ASSERT_FALSE(failed);
  // A conversion failure inside write keeps its own type in the error variant, so callers can tell
  // it from a callback's error.
  EXPECT_TRUE(std::holds_alternative<AudioConverterError>(failed.error()));
}

TEST(AudioStream, AsyncAndTypedConsumers) {
  auto stream = makeStream(Startup::waitForFullChunk);
  std::vector<std::function<void()>> jobs;
  std::vector<double> times;
  // The second function is the executor. It only stores the jobs here, which shows that write
  // queues the work without running it; each job has to carry its own samples until it is called.
  stream->bindAsync([&](std::vector<float> samples, double time) { times.push_back(time); },
                    [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  ASSERT_TRUE(stream->write(rampAudioStream(24000)));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(times.empty());
  for (auto& job : jobs) job();
  EXPECT_EQ(times, (std::vector<double>{0.0, 0.5}));

  std::vector<double> firsts;
  // Binding again replaces the asynchronous consumer. This one receives the samples converted to
  // double, and the next chunk begins at sample 16000, whose value is 16001.
  stream->bindAs<std::vector<double>>([&](const std::vector<double>& samples, double) {
    firsts.push_back(samples.front());
    return platform::Result<void, platform::Error>();
  });
  ASSERT_TRUE(stream->write(rampAudioStream(8000, 24001)));
  EXPECT_EQ(firsts, (std::vector<double>{16001}));

  stream->unbind();
  ASSERT_TRUE(stream->write(rampAudioStream(8000, 32001)));
  // Pulls the waiting chunk as doubles and returns the function's result in an optional. The
  // second call finds no full chunk and gives an empty optional.
  auto size = stream->withNextChunk<std::vector<double>>([](const std::vector<double>& s, double) { return s.size(); });
  EXPECT_EQ(size, 16000u);
  EXPECT_FALSE(stream->withNextChunk<std::vector<double>>([](const std::vector<double>& s, double) { return s.size(); }));
}

}  // namespace
}  // namespace vantrel
