/*
 * Checks how the KV cache is created, filled from a prompt or a voice snapshot, passed to a model,
 * updated from its outputs and copied. Test models write down what they receive: layer 0 keeps the
 * rows fed in, and layer 1 serves as a log of the calls. A prefill can thus be judged afterwards
 * from the cache alone, by row order and by window lengths. The same operations run over two
 * layouts, one combined array per layer or separate key and value arrays. Refusals are tested for
 * their exact message and, where it matters, for coming before any prediction.
 */
#include "vantrel/tts/pockettts/pocket_tts_kv_cache.h"

#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "tiny_pocket_models.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace synth = PocketTtsSynthesizer;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Elements in one plane of a combined cache, 524288: the keys fill the first plane and the values
// begin at this index.
constexpr std::int64_t kPlane = 512 * 16 * 64;

// Row r of a test prompt: every value encodes the row and the column.
std::vector<float> row(int r) {
  std::vector<float> values(1024);
  // The column part stays below 0.5 and is a multiple of 1/2048, so rows never share a value and
  // every value is exact in float32. That lets the tests compare whole rows for equality.
  for (int c = 0; c < 1024; ++c) values[c] = static_cast<float>(r) + static_cast<float>(c) / 2048.0f;
  return values;
}

std::vector<std::vector<float>> rows(int first, int count) {
  std::vector<std::vector<float>> result;
  for (int r = first; r < first + count; ++r) result.push_back(row(r));
  return result;
}

std::vector<float> flatten(const std::vector<std::vector<float>>& table) {
  std::vector<float> flat;
  for (const auto& r : table) flat.insert(flat.end(), r.begin(), r.end());
  return flat;
}

// Reads the memory directly as float32, with no check of type or bounds; use it only on float32
// arrays.
float at(const synth::MLMultiArrayPtr& array, std::int64_t index) { return static_cast<const float*>(array->dataPointer())[index]; }

PocketTtsLayerKeys conditioningKeys(const MLModel& model) {
  auto keys = PocketTtsLayerKeys::discover(model.modelDescription(), false, 2, "cond_prefill");
  // A helper that returns a value can't use ASSERT, so a failed discovery is thrown and the test
  // framework reports it as a failure.
  if (!keys) throw std::runtime_error(keys.error().errorDescription());
  return *keys;
}

// The models and their folder are shared by the suite, and each test builds its own cache state
// and captures its own log.
class KVCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TemporaryDirectory();
    prefill = testing::loadModel(testing::condPrefillModel(folder->path() / "cond_prefill.mlmodelc"));
    step = testing::loadModel(testing::condStepModel(folder->path() / "cond_step.mlmodelc"));
    // Passed in both model places by the tests that expect a refusal, so that an error other than
    // the expected one would show that a prediction was tried.
    poison = testing::loadModel(testing::poisonModel(folder->path() / "poison.mlmodelc"));
  }
  static void TearDownTestSuite() {
    // Static members outlive the suite, so the models are let go here, ahead of the folder with
    // their files.
    prefill.reset();
    step.reset();
    poison.reset();
    delete folder;
  }

  // The rows layer 0 holds, in position order, and the window lengths of the calls made.
  static std::vector<float> keyRow(const synth::KVCacheState& state, std::int64_t position) {
    // Reads from the first plane, where a combined cache keeps its keys; one position is 16 x 64 =
    // 1024 floats. `position` must be below 512.
    const auto* data = static_cast<const float*>(state.caches[0]->dataPointer());
    return std::vector<float>(data + position * 1024, data + (position + 1) * 1024);
  }
  static std::vector<int> windows(const synth::KVCacheState& state) {
    std::vector<int> lengths;
    // In these models the position of layer 1 counts calls, not rows, and row k of its cache
    // begins with the window length of call k. After windows of 256 and 44 rows this gives {256,
    // 44}. The number of rows fed is in the position of layer 0.
    const int calls = static_cast<int>(state.positions[1]->value(0));
    for (int k = 0; k < calls; ++k) lengths.push_back(static_cast<int>(at(state.caches[1], k * 1024)));
    return lengths;
  }

  static inline platform::testing::TemporaryDirectory* folder = nullptr;
  static inline std::shared_ptr<MLModel> prefill;
  static inline std::shared_ptr<MLModel> step;
  static inline std::shared_ptr<MLModel> poison;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(KVCacheTest, WindowedPrefillCutsRowsInto256RowCalls) {
  const auto keys = conditioningKeys(*prefill);
  struct Case {
    int rows;
    std::vector<int> windows;
  };
  // An exact multiple of 256 must not cause an extra empty call, one row more needs a second call
  // of length 1, and no rows mean no call at all.
  for (const auto& c : {Case{256, {256}}, Case{257, {256, 1}}, Case{300, {256, 44}}, Case{0, {}}}) {
    auto state = synth::makeEmptyKVCache(2, false);
    ASSERT_TRUE(state);
    const auto table = rows(0, c.rows);
    auto fed = synth::prefillWindowed(flatten(table), c.rows, *state, *prefill, keys);
    ASSERT_TRUE(fed) << fed.error().localizedDescription();
    EXPECT_EQ(windows(*state), c.windows) << c.rows;
    EXPECT_EQ(state->positions[0]->value(0), c.rows);
    // A stride of 37 samples the rows cheaply; with 300 rows it still reaches 259 and 296, which
    // lie in the second window.
    for (int r = 0; r < c.rows; r += 37) ASSERT_EQ(keyRow(*state, r), table[r]) << c.rows << " row " << r;
  }
}

// The row numbers give the expected order: 0 is the row before the voice, 1 and 2 the voice
// prompt, and 3 to 5 the text.
TEST_F(KVCacheTest, VoiceThenTextInOrderThroughEitherModel) {
  PocketTtsVoiceData voice;
  voice.promptLength = 2;
  voice.audioPrompt = flatten(rows(1, 2));
  const auto bos = row(0);
  const auto text = rows(3, 3);
  const auto keys = conditioningKeys(*prefill);
  for (bool windowed : {true, false}) {
    // Without this the message logged in the first round would satisfy the check in the second.
    sink->clear();
    auto state = synth::prefillKVCache(voice, text, bos, *step, conditioningKeys(*step), *prefill, keys, windowed);
    ASSERT_TRUE(state) << state.error().localizedDescription();
    // The voice part and the text are windowed separately: six rows would fit in one call but
    // arrive as 3 and 3. Without windows each row is a call of its own.
    EXPECT_EQ(windows(*state), windowed ? std::vector<int>({3, 3}) : std::vector<int>(6, 1));
    for (int r = 0; r < 6; ++r) EXPECT_EQ(keyRow(*state, r), row(r)) << windowed << " row " << r;
    EXPECT_TRUE(sink->contains("KV cache prefilled to position 6"));
  }
  // Windowed prefill is wanted but the window model has no keys: row by row.
  auto rowByRow = synth::prefillKVCache(voice, text, bos, *step, conditioningKeys(*step), *step, std::nullopt, true);
  ASSERT_TRUE(rowByRow);
  EXPECT_EQ(windows(*rowByRow).size(), 6u);
}

TEST_F(KVCacheTest, NoVoicePromptFeedsOnlyTheTextAndNoTextOnlyTheVoice) {
  const auto keys = conditioningKeys(*prefill);
  // No bos_before_voice row is given, and none is needed when there is no voice prompt to
  // introduce.
  auto textOnly = synth::prefillKVCache(PocketTtsVoiceData{}, rows(0, 2), std::nullopt, *step, keys, *prefill, keys, true);
  ASSERT_TRUE(textOnly) << textOnly.error().localizedDescription();
  EXPECT_EQ(windows(*textOnly), std::vector<int>{2});

  PocketTtsVoiceData voice;
  voice.promptLength = 1;
  voice.audioPrompt = row(1);
  auto voiceOnly = synth::prefillKVCache(voice, {}, row(0), *step, keys, *prefill, keys, true);
  ASSERT_TRUE(voiceOnly);
  // One call of two rows: the row before the voice and the single prompt row share a window, and
  // the empty text adds no call.
  EXPECT_EQ(windows(*voiceOnly), std::vector<int>{2});
  EXPECT_TRUE(sink->contains("KV cache prefilled to position 2"));
}

TEST_F(KVCacheTest, ClonedVoiceNeedsAFullBosBeforeVoiceRowBeforeAnyCall) {
  const auto keys = conditioningKeys(*prefill);
  PocketTtsVoiceData voice;
  voice.promptLength = 1;
  voice.audioPrompt = row(1);
  // There is a prompt but no row to put before it, which is refused at once rather than prefilled
  // without it.
  auto missing = synth::prefillKVCache(voice, rows(0, 1), std::nullopt, *poison, keys, *poison, keys, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(*missing.error().engine(),
            PocketTTSError::processingFailed(
                "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
                "to get constants_bin/bos_before_voice.bin (added in the Vantrel #592 fix)."));
  // A row of the wrong width is refused too, since the rows are laid end to end and one missing
  // float would shift all that follow.
  auto narrow = synth::prefillKVCache(voice, rows(0, 1), std::vector<float>(1023), *poison, keys, *poison, keys, true);
  ASSERT_FALSE(narrow);
  EXPECT_EQ(*narrow.error().engine(), PocketTTSError::processingFailed("bos_before_voice has 1023 floats, expected 1024"));
  // A prompt shorter than its stated length is refused rather than read past.
  voice.promptLength = 2;
  auto shortPrompt = synth::prefillKVCache(voice, {}, row(0), *poison, keys, *poison, keys, true);
  ASSERT_FALSE(shortPrompt);
  EXPECT_EQ(shortPrompt.error().localizedDescription(), "Processing failed: voice prompt has 1024 floats, expected 2048");
}

// Value k of layer i is i x 100000 + k, which float32 holds exactly at these sizes. Keys come
// first and values begin at seqLen x 1024. The offset equals the length, so a test that needs
// another offset overwrites it.
std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> snapshotLayers(int layers, std::int64_t seqLen) {
  std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> result;
  for (int i = 0; i < layers; ++i) {
    PocketTtsVoiceCacheSnapshot::LayerCache layer;
    layer.cache.resize(static_cast<std::size_t>(2 * seqLen * 1024));
    for (std::size_t k = 0; k < layer.cache.size(); ++k) layer.cache[k] = static_cast<float>(i * 100000 + k);
    layer.offset = seqLen;
    result.push_back(std::move(layer));
  }
  return result;
}

TEST_F(KVCacheTest, SnapshotFillsBothPlanesOfEitherLayout) {
  const std::int64_t s = 40;
  // 40 positions make 40960 floats per plane in the snapshot, while a plane in the cache has
  // 524288. The two halves therefore can't be copied as one block.
  const std::int64_t half = s * 1024;
  auto combined = synth::makeKVCache(snapshotLayers(2, s), s, 2, false);
  ASSERT_TRUE(combined) << combined.error().localizedDescription();
  EXPECT_EQ(combined->caches[1]->shape(), (std::vector<std::int64_t>{2, 1, 512, 16, 64}));
  EXPECT_FALSE(combined->vCaches);
  EXPECT_EQ(at(combined->caches[1], 0), 100000.0f);
  // The last key copied is element 40959, with the value 140959.
  EXPECT_EQ(at(combined->caches[1], half - 1), 100000.0f + half - 1);
  EXPECT_EQ(at(combined->caches[1], half), 0.0f) << "positions past the snapshot stay zero";
  // The first value of the second half, 140960, has moved from element 40960 in the snapshot to
  // the start of the cache's second plane.
  EXPECT_EQ(at(combined->caches[1], kPlane), 100000.0f + half) << "values start at plane 1, element 524288";
  EXPECT_EQ(at(combined->caches[1], kPlane + half), 0.0f);
  EXPECT_EQ(combined->positions[0]->value(0), 40.0);

  auto split = synth::makeKVCache(snapshotLayers(2, s), s, 2, true);
  ASSERT_TRUE(split);
  ASSERT_TRUE(split->vCaches);
  EXPECT_EQ(split->caches[0]->shape(), (std::vector<std::int64_t>{1, 512, 16, 64}));
  EXPECT_EQ(at(split->caches[0], half - 1), static_cast<float>(half - 1));
  // In the split layout the same element lands at index 0 of its own array, with no plane offset.
  EXPECT_EQ(at((*split->vCaches)[0], 0), static_cast<float>(half));
  EXPECT_EQ(at((*split->vCaches)[0], half), 0.0f);

  // A snapshot that fills all 512 positions is still accepted; the limit is inclusive.
  EXPECT_TRUE(synth::makeKVCache(snapshotLayers(1, 512), 512, 1, false));
}

TEST_F(KVCacheTest, SnapshotThatDoesNotFitTheModelIsRefused) {
  struct Case {
    std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> layers;
    std::int64_t seqLen;
    const char* message;
  };
  auto shortLayer = snapshotLayers(2, 4);
  // One float less than 2 x 4 x 1024 = 8192, in layer 1 only, so the check must cover each layer
  // and name the one that fails.
  shortLayer[1].cache.pop_back();
  const Case cases[] = {
      {snapshotLayers(3, 4), 4, "voice snapshot layer count 3 != model layer count 2"},
      {snapshotLayers(2, 1), 513, "voice snapshot seqLen 513 exceeds model capacity 512"},
      {shortLayer, 4, "voice snapshot layer 1 has 8191 floats, expected 8192"},
  };
  for (const auto& c : cases) {
    auto state = synth::makeKVCache(c.layers, c.seqLen, 2, false);
    ASSERT_FALSE(state) << c.message;
    EXPECT_EQ(*state.error().engine(), PocketTTSError::processingFailed(c.message));
  }
}

// The whole text is counted against the remaining room before feeding begins: 400 + 113 is 513 and
// is refused, while 400 + 112 fills the cache exactly.
TEST_F(KVCacheTest, PromptThatWouldPassTheCacheIsRefusedBeforeAnyCall) {
  const auto keys = conditioningKeys(*prefill);
  PocketTtsVoiceData voice;
  voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{snapshotLayers(2, 400), 400};
  auto refused = synth::prefillKVCache(voice, rows(0, 113), std::nullopt, *poison, keys, *poison, keys, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().localizedDescription(), "Processing failed: KV cache position 400 + 113 exceeds capacity 512");

  auto fits = synth::prefillKVCache(voice, rows(0, 112), std::nullopt, *step, keys, *prefill, keys, true);
  ASSERT_TRUE(fits) << fits.error().localizedDescription();
  EXPECT_EQ(fits->positions[0]->value(0), 512.0);
  // The text continues right after the snapshot, so its row 111 lands at position 400 + 111 = 511,
  // the last one.
  EXPECT_EQ(keyRow(*fits, 511), row(111));

  // A stored offset beyond the cache, or below zero, leaves no room at all.
  for (std::int64_t offset : {600, -1}) {
    auto layers = snapshotLayers(2, 4);
    // The cached data stays valid for 4 positions, so only the offset can cause the refusal.
    for (auto& layer : layers) layer.offset = offset;
    voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{layers, 4};
    auto bad = synth::prefillKVCache(voice, rows(0, 1), std::nullopt, *poison, keys, *poison, keys, true);
    ASSERT_FALSE(bad) << offset;
    // A search that may match only at index 0 serves as a prefix test, because the rest of the
    // message depends on the offset.
    EXPECT_EQ(bad.error().localizedDescription().rfind("Processing failed: KV cache position ", 0), 0u) << offset;
  }
}

TEST_F(KVCacheTest, CacheInputNamesPerLayout) {
  auto combined = synth::makeEmptyKVCache(3, false);
  auto split = synth::makeEmptyKVCache(3, true);
  ASSERT_TRUE(combined && split);
  PocketTtsInputs a;
  // Without a list of value caches the inputs are named cache<i>; with one they become k_cache<i>
  // and v_cache<i>. The position names are the same in both.
  synth::addKVCacheInputs(a, combined->caches, nullptr, combined->positions, 3);
  EXPECT_EQ(a.featureNames(),
            (std::vector<std::string>{"cache0", "cache1", "cache2", "position0", "position1", "position2"}));
  PocketTtsInputs b;
  // The function takes a pointer to the vector inside the optional, so the optional must hold a
  // value here, as it does for a split cache.
  synth::addKVCacheInputs(b, split->caches, &*split->vCaches, split->positions, 3);
  EXPECT_EQ(b.size(), 9u);
  for (const char* name : {"k_cache0", "v_cache2", "position1"}) EXPECT_TRUE(b.contains(name)) << name;
  // The same array pointer comes back, so the model reads the cache itself and not a copy.
  EXPECT_EQ(b.featureValue("v_cache1")->multiArrayValue(), (*split->vCaches)[1]);
}

TEST_F(KVCacheTest, UpdateAdoptsOutputsAndStopsAtTheFirstMissingOne) {
  auto state = synth::makeEmptyKVCache(2, true);
  ASSERT_TRUE(state);
  // Copying the state copies only the pointers, which is enough to see later which arrays were
  // replaced.
  const auto before = *state;
  auto make = [] { return *MLMultiArray::make({1}, MLMultiArrayDataType::float16); };
  // Layer 0 is complete, while layer 1 has its key cache but neither a position nor a value cache.
  std::map<std::string, MLFeatureValue> outputs{{"k0", make()}, {"p0", make()}, {"v0", make()}, {"k1", make()}};
  MLDictionaryFeatureProvider output(outputs);
  PocketTtsLayerKeys keys;
  keys.cacheKeys = {"k0", "k1"};
  keys.positionKeys = {"p0", "p1"};
  keys.vCacheKeys = std::vector<std::string>{"v0", "v1"};
  auto updated = synth::updateKVCache(output, *state, keys, "cond_step");
  ASSERT_FALSE(updated);
  EXPECT_EQ(*updated.error().engine(), PocketTTSError::processingFailed("Missing cond_step position output: p1"));
  EXPECT_EQ(state->caches[0], outputs.at("k0").multiArrayValue()) << "adopted, not copied";
  EXPECT_EQ((*state->vCaches)[0], outputs.at("v0").multiArrayValue());
  EXPECT_EQ(state->caches[1], before.caches[1]) << "a layer without its position stays as it was";
  EXPECT_EQ(state->positions[1], before.positions[1]);

  // Layer 1 now finds a position, so the update gets as far as its missing value cache.
  keys.positionKeys = {"p0", "p0"};
  auto noValues = synth::updateKVCache(output, *state, keys, "flowlm_step");
  ASSERT_FALSE(noValues);
  EXPECT_EQ(*noValues.error().engine(), PocketTTSError::processingFailed("Missing flowlm_step v-cache output: v1"));
  // The key cache of layer 1 was adopted before the value cache was looked up, so a failure here
  // leaves the layer half updated. After an error the state shouldn't be used as if it were
  // unchanged.
  EXPECT_EQ(state->caches[1], outputs.at("k1").multiArrayValue());
  keys.cacheKeys = {"k9"};
  auto noCache = synth::updateKVCache(output, *state, keys, "cond_prefill");
  EXPECT_EQ(*noCache.error().engine(), PocketTTSError::processingFailed("Missing cond_prefill cache output: k9"));
}

TEST_F(KVCacheTest, CopyIsIndependentForEveryDataType) {
  auto state = synth::makeKVCache(snapshotLayers(1, 2), 2, 1, true);
  ASSERT_TRUE(state);
  // A float16 array among float32 ones: the copy has to keep the element type and the byte size of
  // each array, not assume four bytes.
  auto half = *MLMultiArray::make({3}, MLMultiArrayDataType::float16);
  half->setValue(2, 1.5);
  state->positions[0] = half;
  auto copy = synth::copyKVCache(*state);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->caches[0], state->caches[0]);
  // Two positions give 2048 keys, 0 to 2047, and the value array begins with 2048.
  EXPECT_EQ(at(copy->caches[0], 2047), 2047.0f);
  EXPECT_EQ(at((*copy->vCaches)[0], 0), 2048.0f);
  EXPECT_EQ(copy->positions[0]->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(copy->positions[0]->value(2), 1.5);
  // Writing into the original shows that the copy owns its memory; a copy that shared the array
  // would read -1 below.
  static_cast<float*>(state->caches[0]->dataPointer())[0] = -1;
  EXPECT_EQ(at(copy->caches[0], 0), 0.0f);
}

}  // namespace
}  // namespace vantrel
