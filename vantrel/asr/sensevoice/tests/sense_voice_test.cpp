/*
 * Tests SenseVoice decoding on its own and then the whole path from samples to text. The decoding
 * tests feed hand-made scores and strings to the free functions. The fixture writes small models
 * and a vocabulary into a temporary folder, loads them through the real loader and captures the
 * log, so that results, compute units, error texts and warnings can be compared. The last test
 * covers a forced download that fails.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/log/log_sinks.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/paraformer/tests/paraformer_test_models.h"
#include "vantrel/asr/sensevoice/sense_voice_manager.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// CTC scores [1, frames, 10] whose best id in frame i is ids[i].
platform::ml::MLMultiArrayPtr scoresFor(const std::vector<int>& ids) {
  // Ids must be below 10; a larger one would leave its frame all zero, which reads as the blank.
  auto array = MLMultiArray::make({1, std::int64_t(ids.size()), 10}, MLMultiArrayDataType::float32);
  // An ASSERT macro needs a function returning void, so this helper can only use EXPECT.
  EXPECT_TRUE(array);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (int j = 0; j < 10; ++j) (*array)->setValue({0, std::int64_t(i), j}, j == ids[i] ? 5.0 : 0.0);
  }
  return *array;
}

TEST(SenseVoiceDecoding, GreedyCtcKeepsARepeatSplitByABlankAndStopsAtTheValidFrames) {
  EXPECT_EQ(senseVoiceCtcIds(*scoresFor({5, 5, 0, 5, 7, 7}), 6), (std::vector<std::int64_t>{5, 5, 7}));
  // Only 5 5 0 is read, so the later 5 and the 7s do not appear.
  EXPECT_EQ(senseVoiceCtcIds(*scoresFor({5, 5, 0, 5, 7, 7}), 3), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(senseVoiceCtcIds(*scoresFor({3, 4}), 50), (std::vector<std::int64_t>{3, 4}));

  // A tie goes to the first id: an all-equal frame reads as the blank.
  auto flat = MLMultiArray::make({1, 1, 4}, MLMultiArrayDataType::float32);
  ASSERT_TRUE(flat);
  for (int j = 0; j < 4; ++j) (*flat)->setValue({0, 0, j}, 1.0);
  EXPECT_TRUE(senseVoiceCtcIds(**flat, 1).empty());
}

TEST(SenseVoiceDecoding, TagTokensVanishAndTheTextIsTrimmedAgain) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The last case shows that only horizontal whitespace is trimmed: the tab goes and the newline
  // stays.
  for (const Case& c : {Case{"<|zh|><|NEUTRAL|><|Speech|><|woitn|> hello world", "hello world"},
                        Case{"before<|a|b|>after", "before<|a|b|>after"}, Case{"<|en|>", ""},
                        Case{"x <|>y", "x <|>y"}, Case{"\t<|a|>line\n", "line\n"}}) {
    EXPECT_EQ(stripSenseVoiceTags(c.text), c.expected) << c.text;
  }
}

class SenseVoiceRecogniser : public ::testing::Test {
 protected:
  void writeFolder(SenseVoiceEncoderPrecision precision) {
    pairPreprocessor(folder.path() / "SenseVoicePreprocessor.mlmodelc");
    ctcEncoder(folder.path() / (SenseVoiceModels::encoderName(precision) + ".mlmodelc"), 10);
    writeText(folder.path() / "vocab.json",
              R"({"0": "<blank>", "3": "<|zh|>", "4": "<|Speech|>", "5": "\u2581hello", "6": "\u2581world", "7": "!"})");
  }
  void SetUp() override { platform::log::setSink(sink); }
  void TearDown() override { platform::log::setSink(previous); }

  platform::testing::TemporaryDirectory folder;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Initialised when the fixture is constructed, before `SetUp` installs the capture sink.
  // `TearDown` can therefore put back the sink that was active earlier, and later tests do not log
  // into this one.
  std::shared_ptr<platform::log::LogSink> previous = platform::log::currentSink();
};

// Frames as sample pairs whose first sample is the CTC id / 1000.
std::vector<float> tokenFrames(const std::vector<int>& ids) {
  // Two samples make one feature frame, so the number of ids is also the number of frames. Id 5 is
  // sent as 0.005 followed by 0.
  std::vector<float> samples;
  for (int id : ids) {
    samples.push_back(float(id) / 1000.0f);
    samples.push_back(0.0f);
  }
  return samples;
}

TEST_F(SenseVoiceRecogniser, TranscribesThroughThePromptFramesAndDropsTheTags) {
  writeFolder(SenseVoiceEncoderPrecision::fp16);
  auto models = SenseVoiceModels::load(folder.path(), SenseVoiceEncoderPrecision::fp16);
  ASSERT_TRUE(models) << models.error().localizedDescription();
  // The configurations are compared before the models are moved into the manager below.
  EXPECT_EQ(models->encoder->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(models->preprocessor->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
  SenseVoiceManager manager(std::move(*models), SenseVoiceConfig::defaultLanguageId, SenseVoiceConfig::defaultTextNormId);
  // The ids collapse to 3 4 5 6 7: two tags, "hello", "world" and "!". The tags vanish, and so
  // does the space left in front.
  auto text = manager.transcribe(tokenFrames({3, 4, 5, 5, 0, 6, 7, 7}));
  ASSERT_TRUE(text) << text.error().localizedDescription();
  EXPECT_EQ(*text, "hello world!");
}

TEST_F(SenseVoiceRecogniser, LongFeaturesAreCutTo1800FramesWithTheWarning) {
  writeFolder(SenseVoiceEncoderPrecision::fp16);
  auto models = SenseVoiceModels::load(folder.path(), SenseVoiceEncoderPrecision::fp16);
  ASSERT_TRUE(models);
  SenseVoiceManager manager(std::move(*models), 0, 15);
  struct Case {
    std::size_t frames;
    std::int64_t scoreFrames;
    std::int64_t valid;
  };
  // 2000 frames are cut to 1800, and the 4 prompt frames make 1804 for both numbers. 300 frames
  // are padded to a bucket of 512, so the scores have 516 frames, of which 304 are valid.
  for (const Case& c : {Case{2000, 1804, 1804}, Case{300, 516, 304}}) {
    SCOPED_TRACE(c.frames);
    auto features = manager.preprocess(tokenFrames(std::vector<int>(c.frames, 5)));
    ASSERT_TRUE(features);
    auto encoded = manager.encode(**features);
    ASSERT_TRUE(encoded) << encoded.error().localizedDescription();
    EXPECT_EQ(encoded->first->shape()[1], c.scoreFrames) << "the bucket plus the prompt frames";
    EXPECT_EQ(encoded->second, c.valid);
  }
  // Only the 2000-frame case exceeds the limit, so the message must come from it.
  EXPECT_TRUE(sink->contains("Audio exceeds max length; truncating 2000 \xE2\x86\x92 1800 frames"));
}

TEST_F(SenseVoiceRecogniser, PrecisionsChooseTheEncoderAndItsComputeUnits) {
  // Only the fp32 encoder is written, which is why both the presence check and the load must
  // refuse int8 further down.
  writeFolder(SenseVoiceEncoderPrecision::fp32);
  EXPECT_TRUE(SenseVoiceModels::modelsExist(folder.path(), SenseVoiceEncoderPrecision::fp32));
  EXPECT_FALSE(SenseVoiceModels::modelsExist(folder.path(), SenseVoiceEncoderPrecision::int8));
  auto fp32 = SenseVoiceModels::load(folder.path(), SenseVoiceEncoderPrecision::fp32);
  ASSERT_TRUE(fp32) << fp32.error().localizedDescription();
  EXPECT_EQ(fp32->encoder->configuration().computeUnits, platform::ml::MLComputeUnits::all);
  auto int8 = SenseVoiceModels::load(folder.path(), SenseVoiceEncoderPrecision::int8);
  ASSERT_FALSE(int8);
  EXPECT_EQ(int8.error().localizedDescription(), "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_int8");
  EXPECT_EQ(senseVoicePrecisionFromRawValue("fp32"), SenseVoiceEncoderPrecision::fp32);
  EXPECT_FALSE(senseVoicePrecisionFromRawValue("FP32"));
}

TEST(SenseVoiceModelsTest, AForcedDownloadThatFailsLeavesThePreviousModels) {
  platform::testing::TemporaryDirectory cache;
  const fs::path folder = cache.path() / "sensevoice-small";
  // The content does not matter; the file only has to survive the failed download.
  writeText(folder / "vocab.json", "[]");
  ModelHub::setOfflineMode(true);
  auto forced = SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16, true, {}, cache.path());
  // Reset before the assertions, because a failing ASSERT leaves the test at once and would keep
  // offline mode on for the tests that follow.
  ModelHub::setOfflineMode(false);
  ASSERT_FALSE(forced);
  EXPECT_TRUE(fs::exists(folder / "vocab.json"));
  std::size_t entries = 0;
  for (auto it = fs::directory_iterator(cache.path()); it != fs::directory_iterator(); ++it) ++entries;
  // One entry means that the failed attempt left no partial folder beside the existing one.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vantrel
