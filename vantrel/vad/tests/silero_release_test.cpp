// The makers' voice-activity release, prepared for the detector, against the makers' own
// probabilities and get_speech_timestamps on Japanese speech (fixtures/README.md).
#include <gtest/gtest.h>
#include <torch/script.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/ml/ml_model.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/audio_converter.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/vad/release/silero_release.h"
#include "vantrel/vad/vad_manager.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;

const fs::path kFixtures = OSTREL_VAD_FIXTURES;
const fs::path kRelease = OSTREL_SILERO_RELEASE;

nlohmann::json reference(const std::string& name) {
  std::ifstream stream(kFixtures / name);
  return nlohmann::json::parse(stream);
}

std::vector<float> clip(const std::string& name) {
  auto samples = AudioConverter(AudioFormat::monoFloat(16000)).resampleAudioFile(kFixtures / name);
  if (!samples) throw std::runtime_error("cannot read " + name);
  return *samples;
}

class SileroReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto prepared = prepareSileroVad(kRelease, dir.path() / "silero-vad");
    ASSERT_TRUE(prepared) << prepared.error().message;
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = ml::MLComputeUnits::cpuOnly;
    auto loaded = ml::MLModel::load(dir.path() / "silero-vad" / ModelNames::VAD::modelFile, configuration);
    ASSERT_TRUE(loaded) << loaded.error().description;
    model = *loaded;
  }

  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<const ml::MLModel> model;
};

// The release run as its makers run it, 512 samples a call with its state kept inside, on the
// libtorch the detector runs on.
std::vector<double> releaseProbabilities(const std::vector<float>& samples) {
  torch::NoGradGuard noGrad;
  torch::jit::Module release = torch::jit::load(kRelease.string());
  release.run_method("reset_states");
  std::vector<double> probabilities;
  for (std::size_t at = 0; at + 512 <= samples.size(); at += 512) {
    auto chunk = torch::from_blob(const_cast<float*>(samples.data() + at), {1, 512}, torch::kFloat32).clone();
    probabilities.push_back(release.forward({chunk, 16000}).toTensor().item<double>());
  }
  return probabilities;
}

TEST_F(SileroReleaseTest, StepProbabilitiesAreTheReleasesAndTheChunkTheirMean) {
  const auto samples = clip("a16k.wav");
  const auto probabilities = releaseProbabilities(samples);
  // The makers' own run of the same release (torch 2.11) differs from this libtorch's by
  // kernels alone, up to 2.6e-5 on this clip.
  const auto makers = reference("silero_vad.json")["probs_jit"].get<std::vector<double>>();
  ASSERT_GE(makers.size(), probabilities.size());
  for (std::size_t i = 0; i < probabilities.size(); ++i) EXPECT_NEAR(probabilities[i], makers[i], 5e-5) << "step " << i;
  VadManager detector(VadConfig::releaseConfig(), model);
  VadState state = VadState::initial();
  const std::size_t chunks = samples.size() / 4096;
  ASSERT_GE(probabilities.size(), chunks * 8);
  double largest = 0;
  for (std::size_t k = 0; k < chunks; ++k) {
    const std::vector<float> chunk(samples.begin() + std::ptrdiff_t(k * 4096), samples.begin() + std::ptrdiff_t((k + 1) * 4096));
    // The model itself, for the eight steps.
    auto audio = *ml::MLMultiArray::make({1, 4160}, MLMultiArrayDataType::float32);
    auto* data = static_cast<float*>(audio->dataPointer());
    std::copy(state.context.begin(), state.context.end(), data);
    std::copy(chunk.begin(), chunk.end(), data + 64);
    auto hidden = *ml::MLMultiArray::make({1, 128}, MLMultiArrayDataType::float32);
    auto cell = *ml::MLMultiArray::make({1, 128}, MLMultiArrayDataType::float32);
    std::copy(state.hiddenState.begin(), state.hiddenState.end(), static_cast<float*>(hidden->dataPointer()));
    std::copy(state.cellState.begin(), state.cellState.end(), static_cast<float*>(cell->dataPointer()));
    auto out = model->prediction(ml::MLDictionaryFeatureProvider({{"audio_input", ml::MLFeatureValue(audio)},
                                                                   {"hidden_state", ml::MLFeatureValue(hidden)},
                                                                   {"cell_state", ml::MLFeatureValue(cell)}}));
    ASSERT_TRUE(out) << out.error().description;
    const auto steps = (*out)->featureValue("step_probabilities")->multiArrayValue();
    double mean = 0;
    for (std::int64_t i = 0; i < 8; ++i) {
      largest = std::max(largest, std::abs(steps->value(i) - probabilities[k * 8 + std::size_t(i)]));
      mean += probabilities[k * 8 + std::size_t(i)] / 8;
    }
    // The detector's own reading of the chunk, with the state it carries.
    auto result = detector.processChunk(chunk, state);
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->probability, mean, 1e-5) << "chunk " << k;
    state = result->outputState;
  }
  // The chunk runs the steps' spectrum and encoder as one batch, whose kernels round otherwise:
  // up to 3.1e-5 on this clip.
  EXPECT_LT(largest, 5e-5);
}

// The live endpointer reads a chunk's first steps before the chunk is whole, by scoring what it
// holds so far: each step sees only the steps before it, so they must score as the whole chunk
// scores them.
TEST_F(SileroReleaseTest, AChunkBegunScoresItsStepsAsTheWholeChunkWill) {
  const auto samples = clip("a16k.wav");
  VadManager detector(VadConfig::releaseConfig(), model);
  VadState state = VadState::initial();
  const std::size_t chunks = std::min<std::size_t>(samples.size() / 4096, 40);
  ASSERT_GE(chunks, 20u);
  double largest = 0;
  for (std::size_t k = 0; k < chunks; ++k) {
    const auto begin = samples.begin() + std::ptrdiff_t(k * 4096);
    auto whole = detector.processChunk(std::vector<float>(begin, begin + 4096), state);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->stepProbabilities.size(), 8u);
    for (std::size_t steps = 1; steps < 8; ++steps) {
      auto begun = detector.processChunk(std::vector<float>(begin, begin + std::ptrdiff_t(steps * 512)), state);
      ASSERT_TRUE(begun);
      ASSERT_EQ(begun->stepProbabilities.size(), 8u);
      for (std::size_t i = 0; i < steps; ++i) {
        largest = std::max(largest, double(std::abs(begun->stepProbabilities[i] - whole->stepProbabilities[i])));
      }
    }
    state = whole->outputState;
  }
  EXPECT_LT(largest, 1e-6);
}

TEST_F(SileroReleaseTest, SegmentsCutWhereTheMakersTimestampsDo) {
  VadManager detector(VadConfig::releaseConfig(), model);
  for (const auto& [clipName, referenceName] : {std::pair{"a16k.wav", "silero_vad.json"},
                                                std::pair{"meeting16k.wav", "silero_vad_meeting.json"}}) {
    SCOPED_TRACE(clipName);
    const auto expected = reference(referenceName)["timestamps_default"];
    auto segments = detector.segmentSpeech(clip(clipName), VadSegmentationConfig::releaseConfig());
    ASSERT_TRUE(segments);
    ASSERT_EQ(segments->size(), expected.size());
    // At the 256 ms grid every start and end lies within one chunk of the makers' own.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR((*segments)[i].startSample(), expected[i]["start"].get<double>(), 4096) << "segment " << i;
      EXPECT_NEAR((*segments)[i].endSample(), expected[i]["end"].get<double>(), 4096) << "segment " << i;
    }
  }
}

TEST(SileroRelease, AnotherFileIsRefusedByItsDigest) {
  platform::testing::TemporaryDirectory dir;
  std::ofstream(dir.path() / "silero_vad.jit") << "not the release";
  auto prepared = prepareSileroVad(dir.path() / "silero_vad.jit", dir.path() / "silero-vad");
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().message.find("is not the pinned release"), std::string::npos) << prepared.error().message;
  EXPECT_FALSE(fs::exists(dir.path() / "silero-vad"));
}

}  // namespace
}  // namespace vantrel
