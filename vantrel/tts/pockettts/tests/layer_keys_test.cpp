/*
 * Checks how the roles of a model's outputs are recovered from their shapes and names alone.
 * Helpers build in-memory model descriptions, which pass through PocketTtsLayerKeys::discover for
 * the step and conditioning models and through PocketTtsMimiKeys::discover for the decoder; no
 * model is loaded. Shape decides which group an output belongs to, and a number inside its name
 * decides its place there. The tests compare the ordered key lists, where position i stands for
 * layer i, and the exact error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "vantrel/tts/pockettts/pocket_tts_layer_keys.h"
#include "vantrel/tts/pockettts/pocket_tts_mimi_keys.h"

namespace vantrel {
namespace {

using platform::ml::MLFeatureDescription;
using platform::ml::MLFeatureType;
using platform::ml::MLModelDescription;
using Shape = std::vector<std::int64_t>;

// These shapes tell the groups apart: a cache has five dimensions, a position one, and the two
// remaining outputs differ only in their last dimension, 1024 against 1.
const Shape kCache{2, 1, 512, 16, 64};
const Shape kPosition{1};
const Shape kHidden{1, 1, 1024};
const Shape kEos{1, 1, 1};

// The type is left at its default, and discovery has to accept that default as a multi-array. The
// one test that needs another type sets it on the returned value.
MLFeatureDescription feature(const std::string& name, Shape shape) {
  MLFeatureDescription description;
  description.name = name;
  description.shape = std::move(shape);
  return description;
}

void addOutput(MLModelDescription& model, const std::string& name, Shape shape) {
  model.outputDescriptionsByName[name] = feature(name, std::move(shape));
}

void addInput(MLModelDescription& model, const std::string& name, Shape shape) {
  model.inputDescriptionsByName[name] = feature(name, std::move(shape));
}

// A step model of `layers` layers with generated names, its outputs added in a shuffled order.
MLModelDescription stepModel(int layers, int positions, bool hidden = true, bool eos = true) {
  std::vector<std::pair<std::string, Shape>> outputs;
  // Layer i gets the odd number 2 * i + 1, so layers 4 and 5 become new_cache_9_tmp and
  // new_cache_11_tmp. A plain text sort would swap those two, which is why the expected order
  // needs a numeric key.
  for (int i = 0; i < layers; ++i) outputs.emplace_back("new_cache_" + std::to_string(2 * i + 1) + "_tmp", kCache);
  // With 24 positions the numbers run from 100 to 261, all three digits wide, so text order and
  // numeric order agree here. Names with numbers of mixed width appear in the test of names
  // without an index.
  for (int i = 0; i < positions; ++i) outputs.emplace_back("var_" + std::to_string(100 + 7 * i), kPosition);
  if (hidden) outputs.emplace_back("input_77", kHidden);
  if (eos) outputs.emplace_back("logit_3", kEos);
  std::shuffle(outputs.begin(), outputs.end(), std::mt19937(5));
  MLModelDescription model;
  for (auto& [name, shape] : outputs) addOutput(model, name, shape);
  return model;
}

TEST(PocketTtsLayerKeys, CachesSortByTheirLayerNumberAndPositionsByTrailingNumber) {
  auto keys = PocketTtsLayerKeys::discover(stepModel(24, 24), true, 24, "flowlm_step");
  ASSERT_TRUE(keys) << keys.error().errorDescription();
  ASSERT_EQ(keys->cacheKeys.size(), 24u);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(keys->cacheKeys[i], "new_cache_" + std::to_string(2 * i + 1) + "_tmp");
    EXPECT_EQ(keys->positionKeys[i], "var_" + std::to_string(100 + 7 * i));
  }
  EXPECT_EQ(keys->transformerOut, "input_77");
  EXPECT_EQ(keys->eosLogit, "logit_3");
  EXPECT_FALSE(keys->vCacheKeys.has_value());
}

TEST(PocketTtsLayerKeys, NamesWithoutAnIndexSortLastInTextOrder) {
  MLModelDescription model;
  // Only new_cache_9_b and new_cache_11_a carry an index and lead by value, 9 before 11.
  // new_cache_3 lacks an underscore after its digit and new_cache__x has no digit, so both join
  // alpha and zeta in text order.
  for (const char* name : {"zeta", "new_cache_11_a", "new_cache_9_b", "alpha", "new_cache_3", "new_cache__x"}) {
    addOutput(model, name, kCache);
  }
  // The trailing numbers are 1, 2, 9 and 10, with the leading zero of p02 ignored. posA and pos_b
  // end in no digit and follow in text order, where 'A' comes before '_'.
  for (const char* name : {"pos10", "posA", "pos9", "pos_b", "p02", "p1"}) addOutput(model, name, kPosition);
  auto keys = PocketTtsLayerKeys::discover(model, false, 6, "cond_prefill");
  ASSERT_TRUE(keys) << keys.error().errorDescription();
  EXPECT_EQ(keys->cacheKeys,
            (std::vector<std::string>{"new_cache_9_b", "new_cache_11_a", "alpha", "new_cache_3", "new_cache__x",
                                      "zeta"}));
  EXPECT_EQ(keys->positionKeys, (std::vector<std::string>{"p1", "p02", "pos9", "pos10", "posA", "pos_b"}));
}

TEST(PocketTtsLayerKeys, DiscoveryFailuresInTheirOrder) {
  // Both counts are off here, 23 caches and 30 positions, yet the error speaks of caches only:
  // their number is checked against the expected 24 before positions are looked at.
  auto fewCaches = PocketTtsLayerKeys::discover(stepModel(23, 30), true, 24, "flowlm_step");
  ASSERT_FALSE(fewCaches);
  EXPECT_EQ(fewCaches.error(), PocketTtsLayerKeys::DiscoveryError::shapeMismatch("flowlm_step", 24, 23));
  EXPECT_EQ(fewCaches.error().errorDescription(),
            "PocketTTS layer-key discovery on flowlm_step: expected 24 cache outputs, found 23");

  // The caches now match, so the comparison between caches and positions is reached. A surplus
  // position is an error too and is not dropped silently.
  auto extraPosition = PocketTtsLayerKeys::discover(stepModel(24, 25, false, false), false, 24, "cond_prefill");
  ASSERT_FALSE(extraPosition);
  EXPECT_EQ(extraPosition.error().errorDescription(),
            "PocketTTS layer-key discovery on cond_prefill: 24 cache outputs but 25 position outputs");

  // Passing true makes both the hidden state and the end-of-speech logit mandatory. The error
  // keeps a flag for each, so its text shows which one was absent.
  auto noEos = PocketTtsLayerKeys::discover(stepModel(6, 6, true, false), true, 6, "flowlm_step");
  ASSERT_FALSE(noEos);
  EXPECT_TRUE(noEos.error().hasTransformer);
  EXPECT_FALSE(noEos.error().hasEos);
  EXPECT_EQ(noEos.error().errorDescription(), "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
}

TEST(PocketTtsLayerKeys, ConditioningModelKeepsNoFlowLMOutputs) {
  // This model does contain input_77 and logit_3; passing false leaves both keys unset even so.
  auto keys = PocketTtsLayerKeys::discover(stepModel(6, 6), false, 6, "cond_prefill");
  ASSERT_TRUE(keys);
  EXPECT_FALSE(keys->transformerOut.has_value());
  EXPECT_FALSE(keys->eosLogit.has_value());

  // Zero layers expected and zero found counts as success with empty lists, not as a failure.
  auto empty = PocketTtsLayerKeys::discover(MLModelDescription{}, false, 0, "cond_prefill");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->cacheKeys.empty() && empty->positionKeys.empty());

  // Outputs without a multi-array constraint are skipped.
  auto model = stepModel(1, 1);
  // The shape equals that of a real cache, so only the type can exclude it. If it were counted,
  // two caches would meet an expected count of one and discovery would fail.
  auto scalar = feature("new_cache_3_x", kCache);
  scalar.type = MLFeatureType::doubleValue;
  model.outputDescriptionsByName["new_cache_3_x"] = scalar;
  EXPECT_TRUE(PocketTtsLayerKeys::discover(model, true, 1, "flowlm_step"));
}

TEST(PocketTtsLayerKeys, FixedNamesOfTheNeuralEngineBuilds) {
  // No description is read here; the names follow from the layer index. Caches come as separate k
  // and v outputs, so vCacheKeys is filled too, unlike after discovery.
  auto keys = PocketTtsLayerKeys::fixedNames(2, true);
  EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1"}));
  EXPECT_EQ(keys.vCacheKeys, (std::vector<std::string>{"new_v_cache0", "new_v_cache1"}));
  EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"new_position0", "new_position1"}));
  EXPECT_EQ(keys.transformerOut, "transformer_out");
  EXPECT_EQ(keys.eosLogit, "is_eos");
  auto none = PocketTtsLayerKeys::fixedNames(0, false);
  // vCacheKeys holds an empty list even for zero layers, and the dereference here depends on that.
  EXPECT_TRUE(none.cacheKeys.empty() && none.vCacheKeys->empty() && none.positionKeys.empty());
  EXPECT_FALSE(none.transformerOut || none.eosLogit);
}

TEST(PocketTtsOutputNames, IndexKeys) {
  using PocketTtsOutputNames::cacheIndex;
  using PocketTtsOutputNames::trailingNumber;
  // The odd number n maps back to its layer as (n - 1) / 2: 1 gives 0, 3 gives 1, 5 gives 2. The
  // even 2 shares index 0 with 1, and 0 also gives 0, not a negative index.
  EXPECT_EQ(cacheIndex("new_cache_1_x"), 0);
  EXPECT_EQ(cacheIndex("new_cache_2_x"), 0);
  EXPECT_EQ(cacheIndex("new_cache_3_x"), 1);
  EXPECT_EQ(cacheIndex("new_cache_5_"), 2);
  EXPECT_EQ(cacheIndex("new_cache_0_x"), 0);
  // An index needs the new_cache_ prefix, then digits, then a closing underscore. The text after
  // that underscore may be empty, as in new_cache_5_ above.
  EXPECT_FALSE(cacheIndex("new_cache_5"));
  EXPECT_FALSE(cacheIndex("new_cache__5"));
  EXPECT_FALSE(cacheIndex("cache_5_x"));
  EXPECT_FALSE(cacheIndex("new_cache_a_x"));
  EXPECT_EQ(trailingNumber("var_120"), 120);
  EXPECT_EQ(trailingNumber("x0"), 0);
  EXPECT_FALSE(trailingNumber("x"));
  // The digits exceed a signed 64-bit integer; the result is then empty, neither a wrapped value
  // nor an exception.
  EXPECT_FALSE(trailingNumber("x99999999999999999999"));
}

// Shapes collide here by design of the data: two inputs and two outputs share [1, 8, 4], and
// conv0_prev has two candidates. extra_input matches no output at all.
MLModelDescription mimiModel() {
  MLModelDescription model;
  addInput(model, "latent", {1, 32});
  addInput(model, "attn0_cache", {1, 8, 4});
  addInput(model, "attn1_cache", {1, 8, 4});
  addInput(model, "attn0_offset", {1});
  addInput(model, "conv0_prev", {1, 16, 2});
  addInput(model, "extra_input", {3});
  addOutput(model, "audio_9", {1, 1, 1920});
  addOutput(model, "var_120", {1, 8, 4});
  addOutput(model, "var_88", {1, 8, 4});
  addOutput(model, "attn0_offset", {7});  // same name: fed directly whatever its shape
  addOutput(model, "var_5", {1, 16, 2});
  addOutput(model, "var_6", {1, 16, 2});
  return model;
}

TEST(PocketTtsMimiKeys, DirectNamesFirstThenThePoolInTrailingNumberOrder) {
  auto keys = PocketTtsMimiKeys::discover(mimiModel());
  ASSERT_TRUE(keys) << keys.error().errorDescription();
  EXPECT_EQ(keys->audioOutput, "audio_9");
  using Pair = PocketTtsMimiKeys::StatePair;
  // Pairs come in input name order, and each pooled input takes the lowest remaining number of its
  // shape. attn0_cache gets var_88 and attn1_cache var_120, although text order would put var_120
  // first. conv0_prev takes var_5, and var_6 stays unused.
  EXPECT_EQ(keys->stateMapping, (std::vector<Pair>{{"attn0_cache", "var_88"},
                                                   {"attn0_offset", "attn0_offset"},
                                                   {"attn1_cache", "var_120"},
                                                   {"conv0_prev", "var_5"}}));
  // extra_input keeps its shape without appearing in the mapping or causing an error, while latent
  // is not counted as state.
  EXPECT_EQ(keys->stateShapes.size(), 5u);
  EXPECT_EQ(keys->stateShapes.at("extra_input"), (Shape{3}));
  EXPECT_EQ(keys->stateShapes.count("latent"), 0u);
}

TEST(PocketTtsMimiKeys, DirectMatchLeavesThePoolToTheOthers) {
  auto model = mimiModel();
  // The input now pairs with the output of its own name and takes nothing from the pool, so var_88
  // moves on to attn1_cache.
  addOutput(model, "attn0_cache", {1, 8, 4});
  auto keys = PocketTtsMimiKeys::discover(model);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->stateMapping[0], (PocketTtsMimiKeys::StatePair{"attn0_cache", "attn0_cache"}));
  EXPECT_EQ(keys->stateMapping[2], (PocketTtsMimiKeys::StatePair{"attn1_cache", "var_88"}));
}

TEST(PocketTtsMimiKeys, DiscoveryErrors) {
  auto noAudio = mimiModel();
  noAudio.outputDescriptionsByName.erase("audio_9");
  auto missing = PocketTtsMimiKeys::discover(noAudio);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().errorDescription(), "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");

  auto short1 = mimiModel();
  // One [1, 8, 4] output is left for two inputs. attn0_cache takes var_88, so the error names
  // attn1_cache, the first input to find the pool of its shape empty.
  short1.outputDescriptionsByName.erase("var_120");
  auto unmatched = PocketTtsMimiKeys::discover(short1);
  ASSERT_FALSE(unmatched);
  EXPECT_EQ(unmatched.error(), PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput("attn1_cache", {1, 8, 4}));
  EXPECT_EQ(unmatched.error().errorDescription(),
            "PocketTTS Mimi decoder: no output of shape [1, 8, 4] for state input 'attn1_cache'");
}

}  // namespace
}  // namespace vantrel
