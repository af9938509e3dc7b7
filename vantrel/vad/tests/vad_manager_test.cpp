/*
 * Runs VadManager on small generated models whose outputs can be worked out by hand, so that
 * chunking, padding, carried state, thresholds and errors are checked by exact values. The suite
 * writes the model files once into a folder of its own, and each test loads what it needs from
 * there through manager(). The expectations rely on how these models answer: a constant input x
 * gives the probability 10x², the new hidden state repeats the first 128 input samples, and the
 * cell state grows by one a call.
 */
#include "vantrel/vad/vad_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/log/log_sinks.h"
#include "vad_test_models.h"
#include "vantrel/shared/models/model_names.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

class VadManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folder,
    // which the teardown removes whole.
    folder = new fs::path(fs::temp_directory_path() / ("vad-manager-" + std::to_string(::getpid())));
    testing::energyVadModel(*folder / "energy.mlmodelc");
    // The capitals make the detector's search for the output ignore case; an exact match on lower
    // case would miss it.
    testing::energyVadModel(*folder / "upper.mlmodelc", "SILERO_VAD_OUTPUT_0");
    testing::energyVadModel(*folder / "none.mlmodelc", "");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder);
    delete folder;
  }
  static VadConfig config(float threshold = 0.85f) {
    VadConfig c;
    c.defaultThreshold = threshold;
    c.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    return c;
  }
  // Loads the model file anew at each call; the name must be one of the files written in
  // SetUpTestSuite.
  VadManager manager(const std::string& name = "energy", float threshold = 0.85f) {
    return VadManager(config(threshold), testing::loadVadModel(*folder / (name + ".mlmodelc")));
  }

  static fs::path* folder;
  // Must stay declared before scoped, which is initialised from it; members are built in the order
  // of their declaration.
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};
fs::path* VadManagerTest::folder = nullptr;

TEST_F(VadManagerTest, WithoutModelEmptyInputGivesNothingAndChunksFail) {
  VadManager empty(config(), nullptr);
  EXPECT_FALSE(empty.isAvailable());
  // Empty input succeeds before a model is needed, while the single sample at the end of this test
  // already fails.
  auto none = empty.processSamples({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto chunk = empty.processChunk(std::vector<float>(4096, 0.1f));
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().localizedDescription(), "VAD system not initialized");
  EXPECT_FALSE(empty.processSamples({0.5f}));
}

TEST_F(VadManagerTest, ShortLastChunkIsHeldAtItsLastSampleAndStateCarries) {
  auto vad = manager();
  std::vector<float> samples(4097);
  // A ramp that repeats after 1000 samples: the 64 context samples run from 0.0032 to 0.0095 and
  // the lone one is 0.0096, so a context shifted by one sample would show.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.0001f * static_cast<float>(i % 1000);
  auto results = vad.processSamples(samples);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  const float last = samples[4096];
  const auto& second = (*results)[1].outputState;
  // The model saw the first chunk's last 64 samples, then the lone sample and its copies.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(second.hiddenState[i], samples[4032 + i]) << i;
  // Positions 64 to 127 are the start of the second chunk. Zero padding would leave 0 here after
  // the first of them.
  for (int i = 64; i < 128; ++i) EXPECT_EQ(second.hiddenState[i], last) << i;
  EXPECT_EQ(second.context, std::vector<float>(64, last));
  // Cell state fed back twice from zero.
  EXPECT_EQ(second.cellState, std::vector<float>(128, 2.0f));
  // 10 × 0.0096² is about 0.00092; the padding keeps the chunk's level at that of its one real
  // sample.
  EXPECT_FLOAT_EQ((*results)[1].probability, 10.0f * last * last);
}

TEST_F(VadManagerTest, LongChunkUsesItsFirst4096Samples) {
  auto vad = manager();
  std::vector<float> samples(5000, 1.0f);
  // The quiet part peaks at 0.0002 × 96 = 0.0192, and 10 × 0.0192² is about 0.0037, under the 0.01
  // checked below.
  for (int i = 0; i < 4096; ++i) samples[i] = 0.0002f * static_cast<float>(i % 97);
  auto result = vad.processChunk(samples);
  ASSERT_TRUE(result);
  // The context ends at sample 4095, where the heard part ends, and not at the end of the 5000
  // given.
  EXPECT_EQ(result->outputState.context, std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));
  // The loud tail beyond 4096 is not heard.
  EXPECT_LT(result->probability, 0.01f);
  EXPECT_FALSE(result->isVoiceActive);
}

TEST_F(VadManagerTest, ProbabilityAtTheThresholdIsVoice) {
  const std::vector<float> chunk(4096, 0.29f);
  // Measured first, since the model's float result need not equal a hand-computed 0.841 to the
  // last bit. The threshold is then set to that very value and to the next float above it.
  auto measured = manager().processChunk(chunk);
  ASSERT_TRUE(measured);
  const float p = measured->probability;
  EXPECT_TRUE(manager("energy", p).processChunk(chunk)->isVoiceActive);
  EXPECT_FALSE(manager("energy", std::nextafter(p, 2.0f)).processChunk(chunk)->isVoiceActive);
}

TEST_F(VadManagerTest, ProbabilityOutputIsFoundByLowerCaseContainmentOrFails) {
  const std::vector<float> chunk(4096, 0.3f);
  auto upper = manager("upper").processChunk(chunk);
  ASSERT_TRUE(upper) << upper.error().localizedDescription();
  EXPECT_NEAR(upper->probability, 0.9f, 1e-5);

  auto missing = manager("none").processChunk(chunk);
  ASSERT_FALSE(missing);
  // vad() is dereferenced on the next line, so the test has to stop here if the error is of
  // another kind.
  ASSERT_TRUE(missing.error().vad());
  EXPECT_EQ(missing.error().vad()->kind, VadError::Case::modelProcessingFailed);
  EXPECT_EQ(missing.error().localizedDescription(), "Model processing failed: No VAD output");
  EXPECT_TRUE(sink->contains("No vad output found"));
  EXPECT_TRUE(sink->contains("Model processing failed: No VAD output"));
}

TEST_F(VadManagerTest, LoadsFromTheBaseDirectoryModelsFolder) {
  const fs::path base = *folder / "base";
  // The path repeats the layout that create looks for under its base directory.
  testing::energyVadModel(base / "Models" / "silero-vad" / ModelNames::VAD::modelFile);
  auto created = VadManager::create(config(), base);
  ASSERT_TRUE(created) << created.error().localizedDescription();
  EXPECT_TRUE((*created)->isAvailable());
  bool timed = false;
  // The message ends in a measured time, so its beginning is all that can be compared.
  for (const auto& message : sink->messages()) timed = timed || message.starts_with("VAD system initialized in ");
  EXPECT_TRUE(timed);
}

TEST_F(VadManagerTest, BuffersOfAnotherFormatAreConverted) {
  auto vad = manager();
  // One second at 48 kHz, stereo: 16,000 samples after conversion, four chunks.
  auto buffer = PcmBuffer::make(AudioFormat{48000, 2, CommonFormat::float32, false}, 48000);
  ASSERT_TRUE(buffer);
  buffer->frameLength = 48000;
  for (auto& channel : buffer->channels) channel.assign(48000, 0.3f);
  auto results = vad.processBuffer(*buffer);
  ASSERT_TRUE(results) << results.error().localizedDescription();
  // 16,000 / 4096 is about 3.9: the fourth chunk holds 3712 samples.
  EXPECT_EQ(results->size(), 4u);
  // Exactly two chunks' worth of samples must not add an empty third.
  auto mono = PcmBuffer::wrap(std::vector<float>(8192, 0.3f), 16000);
  EXPECT_EQ(vad.processBuffer(*mono)->size(), 2u);
}

}  // namespace
}  // namespace vantrel
