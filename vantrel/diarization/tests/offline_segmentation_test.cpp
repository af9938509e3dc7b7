/*
 * Checks how audio is cut into windows, then runs the segmentation step over tiny models built on
 * the spot, whose scores are known in advance. The audio is a ramp, so a sample's value tells its
 * position and a window read from the wrong place shows at once. gtest builds a new fixture for
 * each test, so a model folder name can be used again and the captured log starts empty. The later
 * tests use a model that passes on part of its input, so that results can be compared between ways
 * of batching.
 */
#include "vantrel/diarization/offline_segmentation_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "tiny_models.h"
#include "vantrel/diarization/segmentation_windows.h"

namespace vantrel {
namespace {

using testing::fixedScoresModel;
using Segmentation = OfflineDiarizerConfig::Segmentation;

// Starts at 1, not 0, so that no real sample looks like the zeros that fill a window past the end
// of the audio. Whole numbers this small are exact in float, so they can be compared for equality.
std::vector<float> rampOfflineSegmentation(int64_t n) {
  std::vector<float> samples(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = static_cast<float>(i + 1);
  return samples;
}

// 1 s windows of 16 samples with a 4-sample step.
Segmentation smallConfig(double stepRatio = 0.25) {
  // With the default ratio both sizes are whole samples: 1.0 s at 16 Hz is 16, and 16 * 0.25 is 4,
  // a step of 0.25 s. Quarters are exact in binary, so the offsets are too.
  Segmentation config;
  config.windowDurationSeconds = 1.0;
  config.sampleRate = 16;
  config.stepRatio = stepRatio;
  return config;
}

TEST(SegmentationWindowsTest, SlidingReadsEqualFullReads) {
  // The totals lie around the window length: 15 and 16 samples give starts 0, 4, 8 and 12, and 17
  // adds a start at 16. With 131 the last window starts at 128 and holds 3 real samples and 13
  // zeros.
  for (int64_t total : {1, 15, 16, 17, 40, 131}) {
    ArrayAudioSampleSource source(rampOfflineSegmentation(total));
    SegmentationWindows sliding(16, 4, total);
    SegmentationWindows full(16, 4, total);
    std::vector<int64_t> starts;
    int64_t count = 0;
    while (!sliding.exhausted()) {
      sliding.nextBatch(starts, 5);
      for (size_t i = 0; i < starts.size(); ++i) {
        // -1 says there is no previous window, so the first of a batch is read in full. The others
        // name the start before them, with which they share 12 of their 16 samples; the reader
        // given -1 throughout is the control.
        sliding.read(source, starts[i], i == 0 ? -1 : starts[i - 1]);
        full.read(source, starts[i], -1);
        for (int64_t j = 0; j < 16; ++j) {
          const int64_t position = starts[i] + j;
          // For total 17 and start 16, the first value must be 17 and the other fifteen 0.
          const float expected = position < total ? static_cast<float>(position + 1) : 0.0f;
          ASSERT_EQ(sliding.window()[j], expected) << "total " << total << " start " << starts[i];
          ASSERT_EQ(full.window()[j], expected);
        }
        ++count;
      }
    }
    // A window starts at every multiple of the step below the total, so the count is total / 4
    // rounded up: 16 gives 4, 17 gives 5.
    EXPECT_EQ(count, SegmentationWindows::windowCount(total, 4)) << total;
  }
}

class OfflineSegmentationTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory dir;
  // Must stay above scoped, which is built from it. Members are destroyed in reverse order, so the
  // redirection of the log ends first.
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
  OfflineSegmentationProcessor processor;
};

TEST_F(OfflineSegmentationTest, WindowCountsAtMultiplesOfTheStep) {
  // Two frames of three classes: frame 0 speaks (class 1), frame 1 is silent.
  auto model = fixedScoresModel(dir.path() / "Seg.mlmodelc", 16, 2, 3, {0, 5, 0, 5, 0, 0});
  // 12 samples make 3 windows, since a start at 12 would hold no audio. A 13th sample adds a
  // fourth window, and a single sample still gets one.
  for (const auto& [total, windows] : std::vector<std::pair<int64_t, int64_t>>{{4 * 3, 3}, {4 * 3 + 1, 4}, {1, 1}}) {
    ArrayAudioSampleSource source(rampOfflineSegmentation(total));
    auto output = processor.segment(source, *model, smallConfig());
    ASSERT_TRUE(output) << output.error().localizedDescription();
    EXPECT_EQ(output->numChunks, windows) << total;
    // For 13 samples the last of 4 windows starts at sample 12, which is 0.75 s.
    EXPECT_EQ(output->chunkOffsets.back(), static_cast<double>((windows - 1) * 4) / 16.0);
    EXPECT_EQ(output->numFrames, 2);
    EXPECT_EQ(output->numSpeakers, 3);
    // The window's duration divided by the model's frame count: 1.0 s / 2.
    EXPECT_DOUBLE_EQ(output->frameDuration, 0.5);
  }
}

TEST_F(OfflineSegmentationTest, BatchesOfThirtyTwoHandChunksOnInOrder) {
  auto model = fixedScoresModel(dir.path() / "Seg.mlmodelc", 16, 2, 3, {0, 5, 0, 5, 0, 0});
  // 132 samples make 33 windows, one more than a batch holds, so the last chunk comes from a
  // second prediction and its index must carry on from the first.
  ArrayAudioSampleSource source(rampOfflineSegmentation(33 * 4));
  std::vector<int64_t> seen;
  auto output = processor.segment(source, *model, smallConfig(), [&](SegmentationChunk chunk) {
    seen.push_back(chunk.chunkIndex);
    EXPECT_DOUBLE_EQ(chunk.chunkOffsetSeconds, static_cast<double>(chunk.chunkIndex) * 0.25);
    // False asks for further chunks.
    return false;
  });
  ASSERT_TRUE(output);
  std::vector<int64_t> expected(33);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(output->numChunks, 33);

  int calls = 0;
  // True ends the callbacks but not the segmentation: after a single call the output still holds
  // all 33 windows.
  auto stopped = processor.segment(source, *model, smallConfig(), [&](SegmentationChunk) {
    ++calls;
    return true;
  });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stopped->numChunks, 33);
}

TEST_F(OfflineSegmentationTest, DecodesTiesOverlapsAndLogSoftmax) {
  // One row per frame. The eight classes are the subsets of three speakers, from none to all.
  const std::vector<float> scores = {
      1, 1, 1, 1, 1, 1, 1, 1,  // all equal: class 0, silence
      0, 0, 0, 0, 9, 0, 0, 0,  // class 4: speakers 0 and 1
      0, 0, 0, 3, 3, 0, 0, 0,  // tie between 3 and 4: the first wins, speaker 2
      0, 0, 0, 0, 0, 0, 0, 2,  // class 7: all three
  };
  auto model = fixedScoresModel(dir.path() / "Seg.mlmodelc", 16, 4, 8, scores);
  ArrayAudioSampleSource source(rampOfflineSegmentation(10));
  auto output = processor.segment(source, *model, smallConfig());
  ASSERT_TRUE(output);
  const auto& weights = output->speakerWeights[0];
  EXPECT_EQ(weights[0], (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(weights[1], (std::vector<float>{1, 1, 0}));
  EXPECT_EQ(weights[2], (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(weights[3], (std::vector<float>{1, 1, 1}));
  const auto& logp = output->logProbs[0];
  // Eight equal scores share the probability evenly, 1/8 each, whatever their common value.
  EXPECT_NEAR(logp[0][0], -std::log(8.0f), 1e-5);
  double total = 0;
  for (float value : logp[1]) total += std::exp(value);
  EXPECT_NEAR(total, 1.0, 1e-5);
  // Log-softmax subtracts the same amount from each score of a frame, so the gap of 9 between
  // classes 4 and 0 survives.
  EXPECT_NEAR(logp[1][4] - logp[1][0], 9.0, 1e-5);
  // The pair adds a frame to speakers 0 and 1, the tie one to speaker 2, and the last row one to
  // each, which makes 2 for all three.
  EXPECT_TRUE(sink->contains("Chunk 0 speaker frame counts: [2, 2, 2]"));
}

TEST_F(OfflineSegmentationTest, TenClassModelLogsOncePerBatchAndDecodesPastTheTable) {
  std::vector<float> scores(10, 0.0f);
  scores[9] = 4;
  auto model = fixedScoresModel(dir.path() / "Seg.mlmodelc", 16, 1, 10, scores);
  ArrayAudioSampleSource source(rampOfflineSegmentation(33 * 4));
  auto output = processor.segment(source, *model, smallConfig());
  ASSERT_TRUE(output);
  // Window 32 is alone in the second batch. Class 9 has no entry of its own among the eight and
  // comes out like class 7, the last one.
  EXPECT_EQ(output->speakerWeights[32][0], (std::vector<float>{1, 1, 1}));
  int errorLines = 0;
  for (const auto& message : sink->messages()) {
    if (message == "Segmentation model returned 10 classes but only 8 powerset entries available") ++errorLines;
  }
  // The 33 windows take two batches, so the message comes once for each batch and not once for
  // each window.
  EXPECT_EQ(errorLines, 2);
  // Winner 9 lies past the histogram, so no frame is counted there.
  for (const auto& message : sink->messages()) {
    // rfind from position 0 can match only at the start of the text, so npos means the message
    // does not begin with these words.
    EXPECT_EQ(message.rfind("Segmentation histogram", 0), std::string::npos) << message;
  }
}

TEST_F(OfflineSegmentationTest, EmptyAudioFailsBeforeAnyModelCall) {
  auto model = fixedScoresModel(dir.path() / "Seg.mlmodelc", 16, 1, 3, {1, 0, 0});
  ArrayAudioSampleSource source(std::vector<float>{});
  auto output = processor.segment(source, *model, smallConfig());
  ASSERT_FALSE(output);
  ASSERT_TRUE(output.error().offline());
  EXPECT_EQ(output.error().offline()->kind, OfflineDiarizationError::Case::noSpeechDetected);
  // An empty log shows that the call gave up before it had anything to report.
  EXPECT_TRUE(sink->messages().empty());
}

TEST_F(OfflineSegmentationTest, OutputProblemsAndCancellation) {
  // 20 samples make 5 windows, the leading 5 in the shape that the last error names.
  ArrayAudioSampleSource source(rampOfflineSegmentation(20));
  auto other = fixedScoresModel(dir.path() / "Other.mlmodelc", 16, 1, 3, {1, 0, 0}, "logits");
  auto taken = processor.segment(source, *other, smallConfig());
  ASSERT_TRUE(taken) << "falls back to the first multi-array output";

  platform::CancellationSource cancel;
  // Cancelled before the call starts, so the outcome does not depend on timing.
  cancel.cancel();
  auto cancelled = processor.segment(source, *other, smallConfig(), {}, cancel.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancellation());

  platform::ml::testing::TinyModelBuilder builder;
  // Keeps the 16 values of a window but spreads them over an extra dimension. The prediction
  // itself succeeds, and it is the check of the output shape that has to refuse it.
  builder.define(R"(
def forward(self, audio: Tensor) -> Tensor:
    return audio.reshape(audio.size(0), 1, 2, 8)
)");
  builder.description(platform::ml::testing::TinyModelBuilder::single(
      {testing::flexibleBatch("audio", {1, 1, 16})}, {testing::flexibleBatch("segments", {1, 1, 2, 8})}));
  auto fourDims = testing::loadModel(builder.save(dir.path() / "Four.mlmodelc"));
  auto failed = processor.segment(source, *fourDims, smallConfig());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(), "Processing failed: Unexpected segmentation output shape [5, 1, 2, 8]");
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// "audio" [B, 1, 16] -> [B, 2, 3]: frame 0 scores class 1 with the window's first sample, frame 1
// is silent, so every decoded window shows where it starts.
std::shared_ptr<platform::ml::MLModel> firstSampleModel(const std::filesystem::path& folder,
                                                        platform::ml::MLFeatureDescription audio) {
  testing::TinyModelBuilder builder;
  // Window k starts at sample 4k, whose value is 4k + 1, so class 1 scores 0.13 in window 3 and
  // 0.17 in window 4. The zeros are computed from the audio so that they take on its batch size.
  builder.define(R"(
def forward(self, audio: Tensor) -> Tensor:
    first = audio[:, 0, 0:1] * 0.01
    zero = first * 0.0
    speech = torch.cat([zero, first, zero], dim=1)
    silence = torch.cat([zero + 1.0, zero, zero], dim=1)
    return torch.stack([speech, silence], dim=1)
)");
  builder.description(testing::TinyModelBuilder::single({audio}, {testing::flexibleBatch("segments", {1, 2, 3})}));
  return testing::loadModel(builder.save(folder));
}

platform::ml::MLFeatureDescription enumeratedAudio(std::vector<int64_t> batches, int64_t chunk = 16) {
  // The first batch size also becomes the default shape, so the list must not be empty.
  auto audio = testing::TinyModelBuilder::array("audio", {batches.front(), 1, chunk});
  audio.constraintType = platform::ml::ShapeConstraintType::enumerated;
  for (auto batch : batches) audio.enumeratedShapes.push_back({batch, 1, chunk});
  return audio;
}

TEST_F(OfflineSegmentationTest, EnumeratedAndFixedBatchSizesGiveTheFlexibleResult) {
  // 177 samples with a 4-sample step are 45 windows.
  ArrayAudioSampleSource source(rampOfflineSegmentation(44 * 4 + 1));
  // This result is the yardstick: the flexible model takes the batches as they come, without
  // padding.
  auto flexible = processor.segment(source, *firstSampleModel(dir.path() / "Flexible.mlmodelc",
                                                              testing::flexibleBatch("audio", {1, 1, 16})),
                                    smallConfig());
  ASSERT_TRUE(flexible) << flexible.error().localizedDescription();
  ASSERT_EQ(flexible->numChunks, 45);

  struct Case {
    const char* name;
    platform::ml::MLFeatureDescription audio;
  };
  const std::vector<Case> cases = {
      {"Enumerated", enumeratedAudio({1, 8, 32})},     // 32, 8, 1, 1, 1, 1, 1
      {"Padded", enumeratedAudio({8, 32})},            // 32, 8, 5 padded to 8
      {"Fixed", testing::TinyModelBuilder::array("audio", {4, 1, 16})},  // eleven of 4, then 1 padded to 4
  };
  for (const auto& c : cases) {
    // A new processor for each model, so that nothing kept from an earlier one can affect the
    // comparison.
    OfflineSegmentationProcessor fresh;
    auto model = firstSampleModel(dir.path() / (std::string(c.name) + ".mlmodelc"), c.audio);
    auto output = fresh.segment(source, *model, smallConfig());
    ASSERT_TRUE(output) << c.name << ": " << output.error().localizedDescription();
    EXPECT_EQ(output->numChunks, 45) << c.name;
    EXPECT_EQ(output->chunkOffsets, flexible->chunkOffsets) << c.name;
    // Compared exactly. The padded case runs 48 rows for 45 windows, and the 3 filler rows must
    // not reach the output.
    EXPECT_EQ(output->logProbs, flexible->logProbs) << c.name;
    EXPECT_EQ(output->speakerWeights, flexible->speakerWeights) << c.name;
  }
  // Without this, a model that gave every window the same scores would let swapped rows pass the
  // comparisons above.
  EXPECT_NE(flexible->logProbs[3], flexible->logProbs[4]) << "windows are told apart by their audio";
}

TEST_F(OfflineSegmentationTest, ADescriptionWithoutTheWindowLengthFailsBeforeAnyPrediction) {
  // The batch sizes would fit, but the model admits only windows of 32 samples where the
  // configuration makes 16.
  auto model = firstSampleModel(dir.path() / "Long.mlmodelc", enumeratedAudio({1, 32}, 32));
  ArrayAudioSampleSource source(rampOfflineSegmentation(40));
  auto failed = processor.segment(source, *model, smallConfig());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(),
            "Model Segmentation: input audio needs size 16 at dimension 2, but its description admits {32}");
  // Binding alone meets the same mismatch, with no audio involved.
  auto bound = OfflineSegmentationProcessor::bindAudioInput(*model, smallConfig());
  EXPECT_FALSE(bound);
}

}  // namespace
}  // namespace vantrel
