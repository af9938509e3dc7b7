/*
 * Checks the StreamingAsrUtils helpers on small hand-made inputs: flushing pending samples in
 * fixed-size chunks, appending converted audio, resetting stream state and decoding tokens. The
 * helpers change the caller's vectors in place, so the tests look at what is left in them as well
 * as at the result. The flush test passes lambdas as consumers, one that records its chunks and
 * others that fail at a chosen call.
 */
#include "vantrel/asr/streaming/streaming_asr_utils.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using platform::fail;

TEST(StreamingAsrUtils, FlushHandsOverEveryPendingSampleInPaddedChunks) {
  struct Row {
    std::size_t pending;
    std::int64_t chunk;
    std::vector<std::vector<float>> chunks;
  };
  // Pending samples are 1, 2, 3, ...; zeros pad the last chunk.
  for (const auto& row : std::vector<Row>{{3, 5, {{1, 2, 3, 0, 0}}},
                                          {5, 5, {{1, 2, 3, 4, 5}}},
                                          {12, 5, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 0, 0, 0}}},
                                          {0, 5, {}},
                                          {3, 0, {}}}) {
    std::vector<float> pending(row.pending);
    for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = static_cast<float>(i + 1);
    std::vector<std::vector<float>> seen;
    auto flushed = StreamingAsrUtils::flushPaddedChunk(pending, row.chunk, [&](std::span<const float> chunk) {
      seen.emplace_back(chunk.begin(), chunk.end());
      return ASRResultOf<void>{};
    });
    ASSERT_TRUE(flushed);
    EXPECT_EQ(*flushed, !row.chunks.empty()) << row.pending;
    EXPECT_EQ(seen, row.chunks) << row.pending;
    EXPECT_EQ(pending.empty(), !row.chunks.empty() || row.pending == 0) << row.pending;
  }

  // A failing consumer: its error comes back and the samples it had not taken stay.
  std::vector<float> pending{1, 2, 3, 4, 5, 6, 7};
  int calls = 0;
  auto failing = [&](std::span<const float>) -> ASRResultOf<void> {
    // Fails on the second chunk: 1 to 5 were taken and are gone, while 6 and 7 stay with the
    // padding already added.
    if (++calls == 2) return fail(ASRError::processingFailed("busy"));
    return {};
  };
  auto first = StreamingAsrUtils::flushPaddedChunk(pending, 5, failing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().localizedDescription(), "ASR processing failed: busy");
  EXPECT_EQ(pending, (std::vector<float>{6, 7, 0, 0, 0}));
  calls = 0;
  std::vector<float> whole{1, 2};
  EXPECT_FALSE(StreamingAsrUtils::flushPaddedChunk(whole, 4, [&](std::span<const float>) -> ASRResultOf<void> {
    return fail(ASRError::processingFailed("busy"));
  }));
  EXPECT_EQ(whole, (std::vector<float>{1, 2, 0, 0}));
}

TEST(StreamingAsrUtils, SamplesStateAndTokens) {
  std::vector<float> samples{0.5f};
  AudioConverter converter(AudioFormat::monoFloat(16000));
  ASSERT_TRUE(StreamingAsrUtils::appendSamples(*PcmBuffer::wrap({0.1f, 0.2f}, 16000), converter, samples));
  EXPECT_EQ(samples, (std::vector<float>{0.5f, 0.1f, 0.2f}));
  // 4800 samples at 48 kHz last 0.1 s, which is 1600 samples at 16 kHz.
  ASSERT_TRUE(StreamingAsrUtils::appendSamples(*PcmBuffer::wrap(std::vector<float>(4800, 0.1f), 48000), converter, samples));
  EXPECT_EQ(samples.size(), 3u + 1600u);

  std::vector<float> other{1};
  std::int64_t counter = 7;
  StreamingAsrUtils::resetStreamingState(samples, other, counter);
  EXPECT_TRUE(samples.empty() && other.empty());
  EXPECT_EQ(counter, 0);

  auto tokenizer = Tokenizer::fromJsonText(R"({"1": "\u2581Hello", "2": "\u2581wor", "3": "ld"})");
  ASSERT_TRUE(tokenizer);
  // The unknown id 99 is skipped, so "wor" and "ld" still join; the word mark becomes a space, and
  // the leading one is dropped.
  EXPECT_EQ(StreamingAsrUtils::decodeTokens({1, 2, 99, 3}, **tokenizer), "Hello world");
  EXPECT_EQ(StreamingAsrUtils::decodeTokens({}, **tokenizer), "");
}

}  // namespace
}  // namespace vantrel
