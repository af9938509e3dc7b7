/*
 * Drives SortformerStateUpdater with made-up embeddings and predictions and inspects the streaming
 * state it leaves behind. Each update drops the context frames, appends the chunk's core frames to
 * the FIFO, and moves the oldest FIFO frames to the speaker cache on overflow; a cache grown past
 * its limit is compressed to 188 rows. Predictions must be laid out as cache, FIFO, then chunk, so
 * their length depends on the state before the call. The last test calls the scoring, selection
 * and silence steps directly.
 */
#include "vantrel/diarization/sortformer/sortformer_state_updater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vantrel {
namespace {

// Embeddings are flat arrays with D values per frame, and predictions are flat arrays with S
// values per frame.
constexpr std::int64_t D = 512;
constexpr std::int64_t S = 4;

// Each value is its own index times the scale, so the first value of a slice reveals where it was
// cut from.
std::vector<float> counting(std::int64_t n, float scale = 1.0f) {
  std::vector<float> values(static_cast<size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = static_cast<float>(i) * scale;
  return values;
}

// Predictions for `frames` frames in which speaker `who(frame)` talks (0.9) and the others do not.
std::vector<float> talking(std::int64_t frames, const std::function<std::int64_t(std::int64_t)>& who) {
  std::vector<float> p(static_cast<size_t>(frames * S), 0.05f);
  for (std::int64_t f = 0; f < frames; ++f) p[static_cast<size_t>(f * S + who(f))] = 0.9f;
  return p;
}

TEST(SortformerStateUpdaterTest, FirstUpdateSlicesChunkAndRightContext) {
  const auto config = SortformerConfig::fastV2_1();
  SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  EXPECT_EQ(state.meanSilenceEmbedding.size(), 512u);
  // 13 frames of 4 speakers: 6 core frames give the 24 confirmed values, and the 7 right-context
  // frames give the 28 tentative ones.
  const auto predictions = counting(52);
  auto result = updater.streamingUpdate(state, counting(13 * D), predictions, 0, 7);
  ASSERT_TRUE(result) << result.error().errorDescription();
  EXPECT_EQ(result->first, std::vector<float>(predictions.begin(), predictions.begin() + 24));
  EXPECT_EQ(result->second, std::vector<float>(predictions.begin() + 24, predictions.end()));
  EXPECT_EQ(state.fifoLength, 6);
  EXPECT_EQ(state.fifo.size(), static_cast<size_t>(6 * D));
  EXPECT_FLOAT_EQ(state.fifo.front(), 0.0f);
  ASSERT_TRUE(state.fifoPreds);
  EXPECT_EQ(state.fifoPreds->size(), 24u);
  EXPECT_EQ(state.spkcacheLength, 0);
}

TEST(SortformerStateUpdaterTest, OverflowPopsAtLeastTheUpdatePeriod) {
  const auto config = SortformerConfig::fastV2_1();
  SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  // Starts with a full FIFO, so the 6 new frames bring it to 46 and force a pop.
  state.fifo = counting(40 * D);
  state.fifoLength = 40;
  state.fifoPreds = std::vector<float>(40 * S, 0.5f);
  const auto predictions = talking(40 + 1 + 6 + 7, [](std::int64_t f) { return f % 4; });
  auto result = updater.streamingUpdate(state, counting(14 * D), predictions, 1, 7);
  ASSERT_TRUE(result) << result.error().errorDescription();
  // pop = min(46, max(31, 6)) = 31
  EXPECT_EQ(state.fifoLength, 15);
  EXPECT_EQ(state.spkcacheLength, 31);
  EXPECT_EQ(state.spkcache.size(), static_cast<size_t>(31 * D));
  // The oldest frames leave first: 31 go to the cache, and the FIFO now begins at what was frame
  // 31.
  EXPECT_FLOAT_EQ(state.fifo.front(), static_cast<float>(31 * D));
  // 31 rows fit in the cache, so nothing is compressed and no cache predictions are stored yet.
  EXPECT_FALSE(state.spkcachePreds);
  // The FIFO's predictions were refreshed from this step's output before the pop.
  EXPECT_EQ(state.fifoPreds->size(), static_cast<size_t>(15 * S));
  // Frame 31 is speaker 3's turn (31 % 4), so speaker 0 reads 0.05 here; the stale value would be
  // 0.5.
  EXPECT_FLOAT_EQ((*state.fifoPreds)[0], predictions[31 * S]);
}

TEST(SortformerStateUpdaterTest, HighContextFirstUpdateCompressesTheWholeChunk) {
  const auto config = SortformerConfig::highContextV2_1();
  SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  // The core is 380 - 40 = 340 frames, which gives each of the 4 speakers one run of 85.
  const auto predictions = talking(380, [](std::int64_t f) { return (f / 85) % 4; });
  auto result = updater.streamingUpdate(state, counting(380 * D, 1e-6f), predictions, 0, 40);
  ASSERT_TRUE(result) << result.error().errorDescription();
  // This preset keeps nothing in the FIFO, so all 340 frames pass to the cache at once and exceed
  // its 188 rows.
  EXPECT_EQ(state.fifoLength, 0);
  EXPECT_EQ(state.spkcacheLength, 188);
  ASSERT_TRUE(state.spkcachePreds);
  ASSERT_EQ(state.spkcachePreds->size(), static_cast<size_t>(188 * S));
  // Speaker blocks in speaker order: the speaker's chosen frames in time order, then its 3
  // mean-silence rows (zero predictions; the mean is zero, as no popped frame was silent).
  std::int64_t speaker = 0, silenceRun = 0, silenceRows = 0;
  float previous = -1;
  for (std::int64_t j = 0; j < 188; ++j) {
    const float* row = state.spkcachePreds->data() + j * S;
    // Real frames hold at least 0.05 for every speaker, so an all-zero row can only be a silence
    // row.
    if (row[0] == 0 && row[1] == 0 && row[2] == 0 && row[3] == 0) {
      EXPECT_EQ(state.spkcache[static_cast<size_t>(j * D)], 0.0f);
      ++silenceRows;
      // The third silence row closes a speaker's block. Time order is only required within a
      // block, so the comparison value is reset too.
      if (++silenceRun == 3) {
        ++speaker;
        silenceRun = 0;
        previous = -1;
      }
      continue;
    }
    EXPECT_EQ(silenceRun, 0) << j;
    EXPECT_FLOAT_EQ(row[speaker], 0.9f) << j;
    const float first = state.spkcache[static_cast<size_t>(j * D)];
    // The first embedding value grows with the frame index, so a strict increase proves both time
    // order and that no frame was taken twice.
    EXPECT_GT(first, previous) << j;
    previous = first;
  }
  // All four blocks were closed, 3 silence rows each, which leaves 176 rows for chosen frames.
  EXPECT_EQ(speaker, 4);
  EXPECT_EQ(silenceRows, 12);
  // The next update has an empty FIFO and so no refresh.
  auto next = updater.streamingUpdate(state, counting(381 * D, 1e-6f), std::vector<float>((188 + 381) * S, 0.1f), 1, 40);
  ASSERT_TRUE(next) << next.error().errorDescription();
}

TEST(SortformerStateUpdaterTest, ShortInputsGiveTheirMessages) {
  const auto config = SortformerConfig::fastV2_1();
  SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  // The chunk needs 6 * 4 = 24 values and the right context ends at 13 * 4 = 52, so 50 is enough
  // for the first but not for the second.
  auto tentative = updater.streamingUpdate(state, counting(13 * D), counting(50), 0, 7);
  ASSERT_FALSE(tentative);
  EXPECT_EQ(tentative.error().errorDescription(),
            "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 52 > 50");
  auto chunk = updater.streamingUpdate(state, counting(13 * D), counting(20), 0, 7);
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().errorDescription(),
            "Insufficient preds length: Not enough predictions for chunk in streaming update: 24 > 20");
  // The failed updates must not have appended anything to the FIFO.
  EXPECT_EQ(state.fifoLength, 0);

  ASSERT_TRUE(updater.streamingUpdate(state, counting(13 * D), counting(52), 0, 7));
  // The successful update left 6 frames in the FIFO, so its 24 predictions are needed before the
  // chunk's and are the first to run short.
  auto fifo = updater.streamingUpdate(state, counting(14 * D), counting(20), 1, 7);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().errorDescription(),
            "Insufficient preds length: Not enough predictions for FIFO in streaming update: 24 > 20");
  // 7 frames less 1 left and 7 right leave no core frame; the predictions are ample, so only the
  // embeddings can be at fault.
  auto embeddings = updater.streamingUpdate(state, counting(7 * D), counting(100), 1, 7);
  ASSERT_FALSE(embeddings);
  EXPECT_EQ(embeddings.error().kind, SortformerError::Case::insufficientChunkLength);
  EXPECT_EQ(state.fifoLength, 6);
}

TEST(SortformerStateUpdaterTest, FastPresetCacheGrowsByPopsThenCompresses) {
  const auto config = SortformerConfig::fastV2_1();
  SortformerStateUpdater updater(config);
  SortformerStreamingState state(config);
  std::vector<std::int64_t> cacheSizes;
  std::int64_t frame = 0;
  // Stored cache predictions mark the first compression and end the loop; the bound of 60 steps
  // only guards against it never happening.
  for (int step = 0; step < 60 && !state.spkcachePreds; ++step) {
    const std::int64_t lc = step == 0 ? 0 : 1;
    const std::int64_t before = state.spkcacheLength + state.fifoLength;
    // Cache and FIFO rows precede the chunk, so the predictions must grow with the state at each
    // step.
    const std::int64_t total = before + lc + 6 + 7;
    const auto predictions = talking(total, [&](std::int64_t f) { return ((frame + f) / 10) % 4; });
    const std::int64_t cache = state.spkcacheLength;
    ASSERT_TRUE(updater.streamingUpdate(state, counting((lc + 6 + 7) * D), predictions, lc, 7));
    if (state.spkcacheLength != cache) cacheSizes.push_back(state.spkcacheLength);
    frame += 6;
  }
  // With 6 frames added per step, the FIFO first exceeds 40 at 42 frames, on the seventh step.
  // Each pop then moves 31 frames; the seventh would make 217 rows, so the cache is compressed to
  // 188.
  EXPECT_EQ(cacheSizes, (std::vector<std::int64_t>{31, 62, 93, 124, 155, 186, 188}));
  ASSERT_TRUE(state.spkcachePreds);
  EXPECT_EQ(state.spkcachePreds->size(), static_cast<size_t>(188 * S));
  // Every speaker block ends with its 3 mean-silence rows: 12 rows with zero predictions.
  std::int64_t silenceRows = 0;
  for (std::int64_t j = 0; j < 188; ++j) {
    const float* row = state.spkcachePreds->data() + j * S;
    silenceRows += row[0] == 0 && row[1] == 0 && row[2] == 0 && row[3] == 0;
  }
  EXPECT_EQ(silenceRows, 12);
}

TEST(SortformerStateUpdaterTest, ScoresSelectionAndSilence) {
  const auto config = SortformerConfig::fastV2_1();
  SortformerStateUpdater updater(config);

  // Equal scores: the lower speaker, then the earlier frame, is kept.
  std::vector<float> scores(6 * S, -std::numeric_limits<float>::infinity());
  for (std::int64_t f = 0; f < 3; ++f) {
    for (std::int64_t s = 0; s < S; ++s) scores[static_cast<size_t>(f * S + s)] = 0.5f;
  }
  // Twelve scores tie at 0.5 for two places. Both go to speaker 0, at frames 0 and 1.
  auto [indices, disabled] = updater.selectCacheFrames(scores, 6, 2);
  EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(disabled, (std::vector<bool>{false, false}));

  // A speaker without a single score above -inf gets only silence rows.
  const auto never = talking(8, [](std::int64_t) { return 0; });
  auto frameScores = updater.computeFrameScores(never, 8);
  updater.disableLowScores(never, frameScores, 8, 22);
  for (std::int64_t f = 0; f < 8; ++f) EXPECT_EQ(frameScores[static_cast<size_t>(f * S + 1)], -std::numeric_limits<float>::infinity());
  EXPECT_GT(frameScores[0], 0.0f);

  // Overlapped frames: kept for a speaker with few clean frames, dropped once it has minPos.
  std::vector<float> overlapped = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.05f, 0.05f, 0.05f};
  auto few = updater.computeFrameScores(overlapped, 2);
  updater.disableLowScores(overlapped, few, 2, 2);
  EXPECT_NE(few[0], -std::numeric_limits<float>::infinity());
  auto enough = updater.computeFrameScores(overlapped, 2);
  updater.disableLowScores(overlapped, enough, 2, 1);
  EXPECT_EQ(enough[0], -std::numeric_limits<float>::infinity());

  // A popped frame summing exactly to the threshold is not silent.
  SortformerStreamingState state(config);
  std::vector<float> embedding(D, 2.0f);
  const std::vector<float> atThreshold = {0.2f, 0.0f, 0.0f, 0.0f};
  updater.updateSilenceProfile(state, embedding.data(), D, atThreshold.data(), S, 1);
  EXPECT_EQ(state.silenceFrameCount, 0);
  // The sum is 0.15, below the threshold, so this frame counts as silent. Being the first one, its
  // embedding becomes the mean unchanged.
  const std::vector<float> below = {0.1f, 0.05f, 0.0f, 0.0f};
  updater.updateSilenceProfile(state, embedding.data(), D, below.data(), S, 1);
  EXPECT_EQ(state.silenceFrameCount, 1);
  EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[7], 2.0f);

  EXPECT_FLOAT_EQ(SortformerStateUpdater::sigmoid({0.0f})[0], 0.5f);
  EXPECT_TRUE(SortformerStateUpdater::sigmoid({}).empty());
}

}  // namespace
}  // namespace vantrel
