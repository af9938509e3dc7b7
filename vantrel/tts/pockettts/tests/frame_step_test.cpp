/*
 * Drives one frame of speech generation through tiny test models: the language model step turns a
 * sequence into a hidden state, the flow decoder turns that into a 32-value latent, and the Mimi
 * decoder turns the latent into 1920 samples. The latent also becomes the next step's sequence.
 * Two states carry over between frames, the KV cache and the Mimi tensors, and both are updated in
 * place by the calls. The models do simple arithmetic, so expected values can be worked out by
 * hand, and the failure tests check the message as well as what is left in the state.
 */
#include "vantrel/tts/pockettts/pocket_tts_frame_step.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/pockettts/testing/test_files.h"
#include "tiny_pocket_models.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace synth = PocketTtsSynthesizer;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Copies without a bounds check: `values` must not hold more elements than `shape` describes. A
// failed allocation isn't handled either, as the result is dereferenced directly.
synth::MLMultiArrayPtr floatArray(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  auto array = *MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  std::copy(values.begin(), values.end(), static_cast<float*>(array->dataPointer()));
  return array;
}

std::vector<float> ramp(int count, float start) {
  std::vector<float> values(count);
  for (int i = 0; i < count; ++i) values[i] = start + static_cast<float>(i);
  return values;
}

// The models are loaded once for the whole suite and shared, while the workspace and the keys are
// made afresh for each test, because the calls write into the workspace and some tests alter keys.
class FrameStepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TemporaryDirectory();
    const auto& root = folder->path();
    condPrefill = testing::loadModel(testing::condPrefillModel(root / "cond_prefill.mlmodelc"));
    flowLM = testing::loadModel(testing::flowLMStepModel(root / "flowlm_step.mlmodelc"));
    decoder = testing::loadModel(testing::flowDecoderModel(root / "flow_decoder.mlmodelc"));
    // The same decoder with its output under another name, for the fallback when latent_final is
    // absent.
    renamedDecoder = testing::loadModel(testing::flowDecoderModel(root / "renamed.mlmodelc", "var_1"));
    mimi = testing::loadModel(testing::mimiDecoderModel(root / "mimi_decoder.mlmodelc"));
  }
  static void TearDownTestSuite() {
    // The models are released before the folder their files lie in is deleted.
    for (auto* model : {&condPrefill, &flowLM, &decoder, &renamedDecoder, &mimi}) model->reset();
    delete folder;
  }

  void SetUp() override {
    auto made = synth::FrameWorkspace::make();
    ASSERT_TRUE(made);
    workspace = std::move(made).value();
    auto keys = PocketTtsLayerKeys::discover(flowLM->modelDescription(), true, 2, "flowlm_step");
    ASSERT_TRUE(keys) << keys.error().errorDescription();
    stepKeys = *keys;
    // The local result hides the member of the same name, hence the `this->` in the assignment
    // below.
    auto mimiKeys = PocketTtsMimiKeys::discover(mimi->modelDescription());
    ASSERT_TRUE(mimiKeys) << mimiKeys.error().errorDescription();
    this->mimiKeys = *mimiKeys;
  }

  static inline platform::testing::TemporaryDirectory* folder = nullptr;
  static inline std::shared_ptr<MLModel> condPrefill;
  static inline std::shared_ptr<MLModel> flowLM;
  static inline std::shared_ptr<MLModel> decoder;
  static inline std::shared_ptr<MLModel> renamedDecoder;
  static inline std::shared_ptr<MLModel> mimi;
  synth::FrameWorkspace workspace;
  PocketTtsLayerKeys stepKeys;
  PocketTtsMimiKeys mimiKeys;
};

TEST_F(FrameStepTest, OneFrameChainsTheThreeModels) {
  auto state = synth::makeEmptyKVCache(2, false);
  ASSERT_TRUE(state);
  // The two ramps begin at 100 and 1, so a hidden value shows whether both inputs arrived: 1 + 100
  // = 101.
  const auto bos = floatArray({32}, ramp(32, 100));
  const auto sequence = floatArray({1, 1, 32}, ramp(32, 1));
  auto step = synth::runFlowLMStep(sequence, bos, *state, *flowLM, stepKeys, workspace);
  ASSERT_TRUE(step) << step.error().localizedDescription();
  EXPECT_EQ(step->eosLogit, -10.0f);
  EXPECT_EQ(state->positions[0]->value(0), 1.0) << "the cache advanced";
  EXPECT_EQ(step->hidden->value(0), 101.0) << "combined layout: bos_emb reached the model";

  SeededRNG rng(3);
  synth::Latent latent{};
  ASSERT_TRUE(synth::runFlowDecoder(*step->hidden, *decoder, rng, 0.0f, workspace, latent));
  // Hidden value i is (1 + i) + (100 + i) = 101 + 2i, and at temperature 0 the noise adds nothing
  // to it.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(latent[i], 101.0f + 2.0f * i) << "temperature 0: the hidden state alone";
  // Drawing noise even at temperature 0 keeps the generator's sequence the same whatever the
  // temperature is.
  EXPECT_NE(rng, SeededRNG(3)) << "the noise was still drawn";

  // No state files exist under this folder, so the decoder begins from zeros.
  auto initial = synth::loadMimiInitialState(folder->path(), mimiKeys.stateShapes);
  ASSERT_TRUE(initial);
  // Copies the map but shares the arrays, so `initial` still points to the starting tensors after
  // the state has moved on.
  synth::MimiState mimiState{*initial};
  std::vector<float> samples;
  ASSERT_TRUE(synth::decodeMimiFrame(latent, mimiState, *mimi, mimiKeys.audioOutput, mimiKeys.stateMapping, workspace,
                                     samples));
  float latentSum = 0;
  for (float v : latent) latentSum += v;
  ASSERT_EQ(samples.size(), 1920u);
  // The first sample is the sum of the latent, 32 x 101 + 2 x 496 = 4224, because the state is
  // still zero; each later sample adds its index / 1920.
  EXPECT_FLOAT_EQ(samples[0], latentSum);
  EXPECT_FLOAT_EQ(samples[1919], latentSum + 1919.0f / 1920.0f);

  // The decoder state carries over: the next frame sees attn0_cache + 1 in each of 4 values.
  ASSERT_TRUE(synth::decodeMimiFrame(latent, mimiState, *mimi, mimiKeys.audioOutput, mimiKeys.stateMapping, workspace,
                                     samples));
  EXPECT_FLOAT_EQ(samples[0], latentSum + 4.0f);
  // The first latent value is 101, so this reads 202 after the second frame.
  EXPECT_EQ(mimiState.tensors.at("conv0_prev")->value(0), 2.0 * latent[0]);

  // Feeds the latent back as the next input, as generation does: 101 + 100 gives 201 in the first
  // hidden value.
  workspace.setSequence(latent);
  auto next = synth::runFlowLMStep(workspace.sequence, bos, *state, *flowLM, stepKeys, workspace);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->hidden->value(0), latent[0] + 100.0);
  EXPECT_EQ(next->hidden->value(32), 1.0) << "the second step attends at position 1";
}

// The layout is chosen by the keys: when vCacheKeys is set, keys and values travel as separate
// inputs and bos_emb is left out.
TEST_F(FrameStepTest, SplitLayoutSendsNoBosEmbedding) {
  auto state = synth::makeEmptyKVCache(2, false);
  ASSERT_TRUE(state);
  const auto bos = floatArray({32}, ramp(32, 100));
  auto splitKeys = stepKeys;
  splitKeys.vCacheKeys = std::vector<std::string>{"new_cache_1_a", "new_cache_3_a"};
  auto split = synth::makeEmptyKVCache(2, true);
  // The stand-in declares bos_emb, so the split call fails for want of it.
  auto step = synth::runFlowLMStep(floatArray({1, 1, 32}, ramp(32, 1)), bos, *split, *flowLM, splitKeys, workspace);
  // The workspace keeps the inputs of the last call, so they can be inspected even though the
  // prediction failed.
  EXPECT_FALSE(workspace.flowLMInputs.contains("bos_emb"));
  ASSERT_FALSE(step);
  // The failure comes from the model runtime, not from the engine's own checks, and keeps that
  // error type.
  EXPECT_NE(step.error().as<platform::ml::MLModelError>(), nullptr);
}

TEST_F(FrameStepTest, StepsStopAtTheCachesEndWithoutWritingPastIt) {
  auto prefillKeys = PocketTtsLayerKeys::discover(condPrefill->modelDescription(), false, 2, "cond_prefill");
  ASSERT_TRUE(prefillKeys);
  // 500 of the 512 positions are filled by the prefill, which leaves room for exactly 12 steps.
  std::vector<std::vector<float>> text(500, std::vector<float>(1024, 0.5f));
  auto state = synth::prefillKVCache(PocketTtsVoiceData{}, text, std::nullopt, *condPrefill, *prefillKeys,
                                     *condPrefill, *prefillKeys, true);
  ASSERT_TRUE(state) << state.error().localizedDescription();
  ASSERT_EQ(state->positions[0]->value(0), 500.0);

  const auto bos = floatArray({32}, ramp(32, 0));
  const auto sequence = floatArray({1, 1, 32}, ramp(32, 1));
  int steps = 0;
  PocketTtsResult<synth::FlowLMStepOutput> step = synth::FlowLMStepOutput{};
  // The bound of 20 ends the loop even if the cache limit were never reported; the count of 12
  // would then fail.
  while (steps < 20) {
    step = synth::runFlowLMStep(sequence, bos, *state, *flowLM, stepKeys, workspace);
    if (!step) break;
    ++steps;
  }
  EXPECT_EQ(steps, 12);
  ASSERT_FALSE(step);
  ASSERT_NE(step.error().engine(), nullptr) << step.error().localizedDescription();
  EXPECT_EQ(*step.error().engine(), PocketTTSError::processingFailed("KV cache position 512 + 1 exceeds capacity 512"));
  // The refused step left the position at 512, so the capacity check runs before the state is
  // touched.
  EXPECT_EQ(state->positions[0]->value(0), 512.0);
}

TEST_F(FrameStepTest, MissingKeysAndOutputsFailWithTheirMessages) {
  auto state = synth::makeEmptyKVCache(2, false);
  const auto bos = floatArray({32}, ramp(32, 0));
  const auto sequence = floatArray({1, 1, 32}, ramp(32, 0));
  struct Case {
    std::function<void(PocketTtsLayerKeys&)> change;
    const char* message;
  };
  // A key that was never discovered and a key whose output the model doesn't return are told apart
  // by their messages. The last case breaks only layer 1, so its message must name that layer's
  // key.
  const Case cases[] = {
      {[](auto& k) { k.eosLogit.reset(); }, "flowlm_step layer keys missing transformer/eos outputs"},
      {[](auto& k) { k.transformerOut = "nope"; }, "Missing flowlm_step transformer output"},
      {[](auto& k) { k.eosLogit = "nope"; }, "Missing flowlm_step EOS logit"},
      {[](auto& k) { k.positionKeys[1] = "nope"; }, "Missing flowlm_step position output: nope"},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy, so one broken key doesn't leak into the next case.
    auto keys = stepKeys;
    c.change(keys);
    auto step = synth::runFlowLMStep(sequence, bos, *state, *flowLM, keys, workspace);
    ASSERT_FALSE(step) << c.message;
    EXPECT_EQ(*step.error().engine(), PocketTTSError::processingFailed(c.message));
  }

  synth::Latent latent{};
  SeededRNG rng(1);
  auto hidden = floatArray({1, 1, 1024}, ramp(1024, 0));
  ASSERT_TRUE(synth::runFlowDecoder(*hidden, *renamedDecoder, rng, 0.0f, workspace, latent))
      << "a decoder without latent_final gives its first output";
  // The hidden state is a ramp from 0 and the temperature is 0, so value 31 comes through
  // unchanged.
  EXPECT_EQ(latent[31], 31.0f);

  auto initial = synth::loadMimiInitialState(folder->path(), mimiKeys.stateShapes);
  synth::MimiState mimiState{*initial};
  std::vector<float> samples;
  auto mapping = mimiKeys.stateMapping;
  // The state holds no attn1_cache, so gathering the inputs already fails.
  mapping.push_back({"attn1_cache", "var_88"});
  auto missingTensor = synth::decodeMimiFrame(latent, mimiState, *mimi, mimiKeys.audioOutput, mapping, workspace, samples);
  EXPECT_EQ(*missingTensor.error().engine(), PocketTTSError::processingFailed("Mimi state missing tensor 'attn1_cache'"));
  // A prediction would have replaced this array with an output, so the same pointer shows that the
  // model wasn't run.
  EXPECT_EQ(mimiState.tensors.at("attn0_cache"), initial->at("attn0_cache")) << "no prediction ran";

  auto noAudio = synth::decodeMimiFrame(latent, mimiState, *mimi, "speech", mimiKeys.stateMapping, workspace, samples);
  EXPECT_EQ(*noAudio.error().engine(), PocketTTSError::processingFailed("Missing Mimi audio output"));

  mapping = mimiKeys.stateMapping;
  // Only the last pair is broken, so the pairs ahead of it are adopted before the error is found.
  mapping.back().output = "var_7";
  auto noState = synth::decodeMimiFrame(latent, mimiState, *mimi, mimiKeys.audioOutput, mapping, workspace, samples);
  EXPECT_EQ(*noState.error().engine(),
            PocketTTSError::processingFailed("Missing Mimi state output: var_7 (for " + mapping.back().input + ")"));
  // A failed frame can therefore leave the state partly advanced; it isn't rolled back.
  EXPECT_NE(mimiState.tensors.at(mapping.front().input), initial->at(mapping.front().input))
      << "the pairs before the missing one were replaced";
}

// Each tensor begins as zeros and is filled only from a file of exactly 4 bytes per element. A
// missing or wrongly sized file is not an error.
TEST_F(FrameStepTest, InitialMimiStateReadsOnlyFilesOfTheExactSize) {
  const auto root = folder->path() / "pack";
  const auto states = root / "constants_bin" / "mimi_init_state";
  testing::writeBytes(states / "a.bin", testing::floatBytes({1, 2, 3, 4}));
  testing::writeBytes(states / "long.bin", testing::floatBytes({1, 2, 3}));
  testing::writeBytes(states / "short.bin", testing::floatBytes({1}));
  // A directory in place of the file shows that a shape with no elements never leads to a read.
  fs::create_directories(states / "empty.bin");  // reading it would fail
  const std::map<std::string, std::vector<std::int64_t>> shapes{
      {"a", {1, 4}}, {"long", {2}}, {"short", {1, 2}}, {"empty", {1, 0, 3}}, {"absent", {3}}};
  auto tensors = synth::loadMimiInitialState(root, shapes);
  ASSERT_TRUE(tensors) << tensors.error().localizedDescription();
  EXPECT_EQ(tensors->at("a")->value(3), 4.0);
  // "long" has 12 bytes where 8 are needed and "short" has 4. Both stay entirely zero; the first
  // value of "long" would be 1 if a prefix had been copied.
  EXPECT_EQ(tensors->at("long")->value(0), 0.0);
  EXPECT_EQ(tensors->at("short")->value(1), 0.0);
  EXPECT_EQ(tensors->at("empty")->count(), 0);
  EXPECT_EQ(tensors->at("absent")->shape(), (std::vector<std::int64_t>{3}));

  // Even without the folder, every shape still gets its zeroed tensor.
  auto missingFolder = synth::loadMimiInitialState(folder->path() / "nowhere", shapes);
  ASSERT_TRUE(missingFolder);
  EXPECT_EQ(missingFolder->at("a")->value(3), 0.0);
}

TEST_F(FrameStepTest, FlatArrayCopiesTheFirstValues) {
  auto half = *MLMultiArray::make({1, 1, 4}, MLMultiArrayDataType::float16);
  // The source holds 0, 0.5, 1 and 1.5 as float16, all exact, so the conversion to float32 can be
  // compared without tolerance.
  for (int i = 0; i < 4; ++i) half->setValue(i, 0.5 * i);
  auto flat = synth::makeFlatArray(*half, 3);
  ASSERT_TRUE(flat);
  EXPECT_EQ((*flat)->shape(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ((*flat)->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ((*flat)->value(2), 1.0);
  EXPECT_FALSE(synth::makeFlatArray(*half, 5)) << "never read past the source";
}

}  // namespace
}  // namespace vantrel
