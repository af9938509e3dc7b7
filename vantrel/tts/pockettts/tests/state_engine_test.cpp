#include <gtest/gtest.h>

#include "platform/core/half.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/pockettts/pocket_tts_state_engine.h"
#include "vantrel/tts/pockettts/testing/test_pack.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Snapshot = PocketTtsStateEngine::Fp16Snapshot;

class StateEngineTest : public ::testing::Test {
 protected:
  // Two layers keep the stand-in small; the engine takes any count.
  std::shared_ptr<PocketTtsStateEngine> engine(testing::StateModel options = {}) {
    // Overrides the caller's value, so the written model and the count given to make below always
    // agree.
    options.layers = 2;
    const fs::path folder = dir.path() / ("state" + std::to_string(models++) + ".mlmodelc");
    testing::writeStateModel(folder, options);
    PocketTtsStateModels pair;
    // One model folder holds both functions. It is loaded twice, and the function name in the
    // configuration selects which one the loaded model runs.
    for (const char* function : {"prefill", "generate"}) {
      platform::ml::MLModelConfiguration configuration;
      configuration.functionName = function;
      auto model = platform::ml::MLModel::load(folder, configuration);
      EXPECT_TRUE(model) << model.error().description;
      (std::string(function) == "prefill" ? pair.prefill : pair.generate) = *model;
    }
    auto made = PocketTtsStateEngine::make(pair, options.layers);
    EXPECT_TRUE(made) << made.error().localizedDescription();
    return *made;
  }
  // `count` rows of 1024 values, row r holding r + 1 (exact in half precision).
  static std::vector<float> rows(std::int64_t count) {
    std::vector<float> values;
    for (std::int64_t r = 0; r < count; ++r) values.insert(values.end(), 1024, static_cast<float>(r + 1));
    return values;
  }

  platform::testing::TemporaryDirectory dir;
  int models = 0;
};

TEST_F(StateEngineTest, PrefillRunsInWindowsOf256RowsAndTakesTheModelsPosition) {
  // One position per call shows the number of calls.
  auto calls = engine({.positionPerCall = true});
  // Zero and negative counts make no call. 256 rows fit in one window, 257 need a second one for a
  // single row, and 300 split into 256 and 44.
  const std::pair<std::int64_t, float> cases[] = {{0, 0}, {-3, 0}, {256, 1}, {257, 2}, {300, 2}};
  for (const auto& [count, expected] : cases) {
    // The position adds up over calls, so each case has to start from 0 again.
    ASSERT_TRUE(calls->reset());
    ASSERT_TRUE(calls->prefill(rows(count), count));
    EXPECT_EQ(calls->position(), expected) << count;
  }
  // The second call of 257 rows wrote one real row (257) where the model was told to.
  auto byRows = engine();
  ASSERT_TRUE(byRows->prefill(rows(257), 257));
  EXPECT_EQ(byRows->position(), 257);
  auto snapshot = byRows->snapshot();
  ASSERT_TRUE(snapshot);
  // Rows count from 0, so row 256 is the 257th and holds 257. The value cache holds twice that,
  // 514; both numbers are exact in half precision.
  EXPECT_EQ(snapshot->kBuffers[0][256 * 1024], platform::floatToHalf(257));
  EXPECT_EQ(snapshot->vBuffers[1][256 * 1024 + 1023], platform::floatToHalf(514));
  // The row after the last real one is still zero: the filler of the second window did not reach
  // the cache.
  EXPECT_EQ(snapshot->kBuffers[0][257 * 1024], 0);

  // Without "new_position" each call advances by its rows.
  auto counted = engine({.newPosition = false});
  counted->setPosition(10);
  ASSERT_TRUE(counted->prefill(rows(300), 300));
  EXPECT_EQ(counted->position(), 310);
}

TEST_F(StateEngineTest, SnapshotAndRestoreReproduceTheCacheBitForBit) {
  for (bool padded : {false, true}) {
    SCOPED_TRACE(padded ? "padded state" : "contiguous state");
    auto state = engine({.paddedState = padded});
    ASSERT_TRUE(state->prefill(rows(3), 3));
    auto saved = state->snapshot();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->position, 3);
    ASSERT_EQ(saved->kBuffers.size(), 2u);
    // Layer 1, row 2, element 5: the third row holds 3.
    EXPECT_EQ(saved->kBuffers[1][2 * 1024 + 5], platform::floatToHalf(3));

    // The cache is emptied and checked before the restore, so the match afterwards can't come from
    // values that were simply left in place.
    ASSERT_TRUE(state->reset());
    EXPECT_EQ(state->position(), 0);
    auto cleared = state->snapshot();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->kBuffers[1], std::vector<std::uint16_t>(PocketTtsStateEngine::kBufferElements, 0));

    ASSERT_TRUE(state->restore(saved->kBuffers, saved->vBuffers, saved->position));
    EXPECT_EQ(*state->snapshot(), *saved);
    // generate reads the restored cache and advances by one.
    auto frame = state->generate(std::vector<float>(32, 0.25f), std::vector<float>(32, 0.0f));
    ASSERT_TRUE(frame) << frame.error().localizedDescription();
    EXPECT_EQ(frame->first[0], 1.25f);
    EXPECT_EQ(frame->first[1], 1.0f);
    // This output is 1000 times the position at which the step ran, here the restored 3. The step
    // then moves the position to 4.
    EXPECT_EQ(frame->first[2], 3000.0f);
    EXPECT_EQ(state->position(), 4);
  }
}

TEST_F(StateEngineTest, BuffersOfAnotherLayoutOrSizeAndMissingOutputsAreRefused) {
  auto floats = engine({.float32State = true});
  EXPECT_EQ(*floats->reset().error().as<PocketTtsStateError>(), PocketTtsStateError::unsupportedStateLayout("k_cache0"));
  EXPECT_EQ(*floats->snapshot().error().as<PocketTtsStateError>(),
            PocketTtsStateError::unsupportedStateLayout("k_cache0"));
  // Buffers of the right size, 512 positions of 1024 values per layer, so that only the layout of
  // the state can be the reason for the refusal.
  Snapshot zeros{std::vector<std::vector<std::uint16_t>>(2, std::vector<std::uint16_t>(524288)),
                 std::vector<std::vector<std::uint16_t>>(2, std::vector<std::uint16_t>(524288)), 5};
  EXPECT_EQ(*floats->restore(zeros.kBuffers, zeros.vBuffers, 5).error().as<PocketTtsStateError>(),
            PocketTtsStateError::unsupportedStateLayout("k_cache0"));
  // Still 0 and not the 5 that was passed in: a refused restore leaves the position alone.
  EXPECT_EQ(floats->position(), 0);

  auto state = engine();
  auto shortBuffers = zeros;
  // Only the last buffer is wrong. The error names it with its actual and its expected size, and
  // the position does not become 7.
  shortBuffers.vBuffers[1].resize(100);
  auto refused = state->restore(shortBuffers.kBuffers, shortBuffers.vBuffers, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error().as<PocketTtsStateError>(),
            PocketTtsStateError::stateBufferMismatch("v_cache1", 100, 524288));
  EXPECT_EQ(state->position(), 0);

  auto noEos = engine({.withEos = false});
  auto frame = noEos->generate(std::vector<float>(32), std::vector<float>(32));
  ASSERT_FALSE(frame);
  EXPECT_EQ(*frame.error().as<PocketTtsStateError>(), PocketTtsStateError::missingOutput("is_eos"));
  // A step whose outputs are incomplete does not count, so the position stays where it was.
  EXPECT_EQ(noEos->position(), 0);
}

TEST(PocketTtsStateEngineSnapshot, VoiceCachesConvertToTheStateLayout) {
  using Layer = PocketTtsVoiceCacheSnapshot::LayerCache;
  // A layer's cache holds all keys first and then all values, each 1024 floats per position. With
  // 2 positions that is 2048 keys and 2048 values.
  std::vector<Layer> layers(6, Layer{std::vector<float>(2 * 2048, 0.0f), 9});
  for (std::size_t i = 0; i < 2048; ++i) layers[0].cache[i] = 1.5f, layers[0].cache[2048 + i] = -2.0f;
  auto snapshot = PocketTtsStateEngine::fp16Snapshot(layers, 2, 6);
  ASSERT_TRUE(snapshot);
  // The position comes from the number stored with the layer, 9, and not from the 2 cached
  // positions.
  EXPECT_EQ(snapshot->position, 9);
  EXPECT_EQ(snapshot->kBuffers[0][2047], platform::floatToHalf(1.5f));
  EXPECT_EQ(snapshot->vBuffers[0][0], platform::floatToHalf(-2.0f));
  // Index 2047 was the last key of the two positions; from 2048 on the buffer is zero up to its
  // full size.
  EXPECT_EQ(snapshot->kBuffers[0][2048], 0);
  EXPECT_EQ(snapshot->kBuffers[5].size(), 524288u);

  auto message = [](const PocketTtsResult<Snapshot>& result) { return result.error().localizedDescription(); };
  EXPECT_EQ(message(PocketTtsStateEngine::fp16Snapshot(layers, 2, 24)),
            "Processing failed: voice snapshot layer count 6 != model layer count 24");
  // Three positions would need 3 * 2048 = 6144 floats, but the layer has 4096.
  EXPECT_EQ(message(PocketTtsStateEngine::fp16Snapshot(layers, 3, 6)),
            "Processing failed: voice snapshot layer 0 has 4096 floats, expected 6144");
  std::vector<Layer> full(1, Layer{std::vector<float>(512 * 2048, 0.5f), 512});
  EXPECT_TRUE(PocketTtsStateEngine::fp16Snapshot(full, 512, 1));
  // The data is also too short for 513 positions, yet the message is about capacity, so that limit
  // is checked before the float count. Exactly 512 is still accepted.
  EXPECT_EQ(message(PocketTtsStateEngine::fp16Snapshot(full, 513, 1)),
            "Processing failed: voice snapshot seqLen 513 exceeds capacity 512");
  // No cached positions is a valid voice: the buffers are full-sized zeros, and the stored
  // position 4 is kept.
  auto empty = PocketTtsStateEngine::fp16Snapshot(std::vector<Layer>(6, Layer{{}, 4}), 0, 6);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->position, 4);
  EXPECT_EQ(empty->vBuffers[3], std::vector<std::uint16_t>(524288, 0));
}

}  // namespace
}  // namespace vantrel
