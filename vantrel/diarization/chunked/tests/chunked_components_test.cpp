/*
 * Exercises the segmentation, embedding and validation code on small scripted models whose outputs
 * can be worked out by hand. One model turns loudness per second into a class score, and the other
 * writes sums and samples of its inputs into the embedding, so padding, tiling and row spill show
 * up as plain numbers. Models are built in a temporary directory for the test that needs them.
 */
#include <gtest/gtest.h>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/chunked/embedding_extractor.h"
#include "vantrel/diarization/chunked/segmentation_processor.h"
#include "vantrel/diarization/chunked/tests/chunked_stand_ins.h"

namespace vantrel {
namespace {

using testing::TinyModelBuilder;

// "audio" [1, 1, 160000] -> `output` [1, 10, 7]: class 1 scores the mean magnitude of each second.
std::shared_ptr<platform::ml::MLModel> loudnessSegmentation(const std::filesystem::path& folder,
                                                            const std::string& output = "segments") {
  TinyModelBuilder builder;
  // A silent second scores 0 in every class and falls to class 0 on the tie, while any sound lifts
  // class 1, which decodes to local speaker 0.
  builder.define(R"(
def forward(self, audio: Tensor) -> Tensor:
    level = audio.reshape(1, 10, 16000).abs().mean(dim=2)
    zero = torch.zeros_like(level)
    return torch.stack([zero, level, zero, zero, zero, zero, zero], dim=2)
)");
  // The output name is a parameter so that a test can build a model that lacks "segments".
  builder.description(TinyModelBuilder::single({TinyModelBuilder::array("audio", {1, 1, 160000})},
                                               {TinyModelBuilder::array(output, {1, 10, 7})}));
  return testing::loadStandIn(builder.save(folder));
}

// "waveform" [3, 160000], "mask" [3, 8] -> "embedding" [1, 256] reporting what it was fed:
// mask sum, row 0 sum, sample 80000 of row 0, row 1 sum, the last mask value.
std::shared_ptr<platform::ml::MLModel> probeEmbedding(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  // The 251 ones pad the five probes to 256 values, the least the extractor accepts. Mask rows 1
  // and 2 are not reported.
  builder.define(R"(
def forward(self, waveform: Tensor, mask: Tensor) -> Tensor:
    seen = torch.stack([mask[0].sum(), waveform[0].sum(), waveform[0, 80000], waveform[1].sum(), mask[0, 7]])
    return torch.cat([seen, torch.ones(251)]).reshape(1, 256)
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("waveform", {3, 160000}), TinyModelBuilder::array("mask", {3, 8})},
      {TinyModelBuilder::array("embedding", {1, 256})}));
  return testing::loadStandIn(builder.save(folder));
}

TEST(SegmentationProcessorTest, PowersetDecodingTakesTheLowestTopClass) {
  SegmentationProcessor processor;
  const std::vector<std::vector<std::vector<float>>> scores = {{
      {1, 0, 0, 0, 0, 0, 0},  // class 0: nobody
      {0, 1, 0, 0, 0, 0, 0},  // speaker 0
      {0, 0, 0, 0, 0, 2, 0},  // class 5: speakers 0 and 2
      {0, 3, 0, 0, 3, 0, 0},  // tie of 1 and 4: class 1 wins
      {0, 0, 0, 0, 0, 0, 9},  // speakers 1 and 2
  }};
  const auto activity = processor.decodePowerset(scores);
  ASSERT_EQ(activity.size(), 1u);
  // Class 5 sets the flags of speakers 0 and 2, giving {1, 0, 1}; the tied row keeps class 1 and
  // so speaker 0 alone.
  const std::vector<std::vector<float>> expected = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 0}, {0, 1, 1}};
  EXPECT_EQ(activity[0], expected);
}

TEST(SegmentationProcessorTest, ShortAudioIsPaddedWithZerosAndLongAudioCut) {
  platform::testing::TemporaryDirectory dir;
  auto model = loudnessSegmentation(dir.path() / "Seg.mlmodelc");
  SegmentationProcessor processor;
  // 80000 samples fill five of the model's ten 16000-sample windows with level 0.5; the other five
  // see padding and decode to nobody.
  const std::vector<float> fiveSeconds(80000, 0.5f);
  auto activity = processor.runSegmentation(fiveSeconds, *model, 160000);
  ASSERT_TRUE(activity) << activity.error().localizedDescription();
  ASSERT_EQ((*activity)[0].size(), 10u);
  for (size_t f = 0; f < 10; ++f) EXPECT_EQ((*activity)[0][f][0], f < 5 ? 1.0f : 0.0f) << f;

  // The ones start at sample 160000, just past the input length, so an active frame would mean the
  // cut failed. Using the same processor also shows that the 0.5 values of the previous chunk are
  // overwritten.
  std::vector<float> long_(200000, 0.0f);
  std::fill(long_.begin() + 160000, long_.end(), 1.0f);
  auto cut = processor.runSegmentation(long_, *model, 160000);
  ASSERT_TRUE(cut);
  for (const auto& frame : (*cut)[0]) EXPECT_EQ(frame[0], 0.0f);

  auto missing = processor.runSegmentation(fiveSeconds, *loudnessSegmentation(dir.path() / "Other.mlmodelc", "other"),
                                           160000);
  // The prediction itself succeeds here; the failure comes from looking up the output by name.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(), "Processing failed: Missing segments output from segmentation model");
}

TEST(AudioValidationTest, IssuesInOrder) {
  auto empty = AudioValidation::validateAudio({});
  EXPECT_FALSE(empty.isValid);
  EXPECT_EQ(empty.durationSeconds, 0.0f);
  // The list is compared whole, so both the wording and the order of the checks are fixed by this
  // test.
  EXPECT_EQ(empty.issues,
            (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}));
  // Loud enough at 0.5 but just 8000 / 16000 = 0.5 s long, so the length issue alone makes it
  // invalid.
  const std::vector<float> halfSecond(8000, 0.5f);
  auto shortLoud = AudioValidation::validateAudio(halfSecond);
  EXPECT_FALSE(shortLoud.isValid);
  EXPECT_EQ(shortLoud.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)"}));
  const std::vector<float> twoSeconds(32000, 0.5f);
  auto fine = AudioValidation::validateAudio(twoSeconds);
  EXPECT_TRUE(fine.isValid);
  EXPECT_FLOAT_EQ(fine.durationSeconds, 2.0f);
  EXPECT_TRUE(fine.issues.empty());
  EXPECT_FLOAT_EQ(AudioValidation::rootMeanSquare(twoSeconds), 0.5f);

  // A single 0.1 puts the norm on the limit itself, which the strict comparison rejects.
  std::vector<float> tenth(256, 0.0f);
  tenth[0] = 0.1f;
  // The other values are ordinary, so the finiteness check is what must refuse this vector.
  std::vector<float> infinite(256, 0.5f);
  infinite[3] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.0f)));
  EXPECT_FALSE(AudioValidation::validateEmbedding(infinite));
  EXPECT_FALSE(AudioValidation::validateEmbedding(tenth));
  EXPECT_FALSE(AudioValidation::validateEmbedding({}));
  // 256 values of 0.25 sum to 64, a norm of 8, well above the limit.
  EXPECT_TRUE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.5f)));
}

TEST(EmbeddingExtractorTest, ThresholdTilingAndVisibleFrames) {
  platform::testing::TemporaryDirectory dir;
  EmbeddingExtractor extractor(probeEmbedding(dir.path() / "Emb.mlmodelc"));
  // An empty mask list returns an empty result before any buffer is requested or the model is run.
  EXPECT_TRUE(extractor.extractEmbeddings(std::vector<float>(16000, 1.0f), {}, 1.0f)->empty());

  // 5 s of ones: row 0 holds them twice; V = (8 x 80000 + 80000) / 160000 = 4 frames, repeated to 8.
  const std::vector<float> fiveSeconds(80000, 1.0f);
  // Its sum of 3 equals the threshold passed below and still reaches the model; the next mask sums
  // to 2 and gets zeros.
  const std::vector<float> firstHalf = {1, 0, 1, 1, 0, 0, 0, 0};
  const std::vector<float> belowThreshold = {1, 1, 0, 0, 0, 0, 0, 0};
  auto embeddings = extractor.extractEmbeddings(fiveSeconds, {firstHalf, belowThreshold}, 3.0f);
  ASSERT_TRUE(embeddings) << embeddings.error().localizedDescription();
  ASSERT_EQ(embeddings->size(), 2u);
  const auto& seen = (*embeddings)[0];
  ASSERT_EQ(seen.size(), 256u);
  // The four visible frames sum to 3, and one repeat doubles that.
  EXPECT_FLOAT_EQ(seen[0], 6.0f);       // [1,0,1,1] repeated to 8 frames
  EXPECT_FLOAT_EQ(seen[1], 160000.0f);  // the audio tiled to fill row 0
  // Index 80000 is the first sample after the original audio, so a 1 there comes from tiling.
  EXPECT_FLOAT_EQ(seen[2], 1.0f);
  // Row 1 stays silent because short audio is repeated within row 0 only.
  EXPECT_FLOAT_EQ(seen[3], 0.0f);
  // Frame 7 is the repeat of frame 3; the caller's own mask has 0 there.
  EXPECT_FLOAT_EQ(seen[4], 1.0f);
  EXPECT_EQ((*embeddings)[1], std::vector<float>(256, 0.0f));

  // Longer audio runs on into row 1; the full 10 s make every frame visible.
  std::vector<float> long_(200000, 1.0f);
  // The rounding formula gives (8 x 200000 + 80000) / 160000 = 10, which is capped at the 8 frames
  // of the mask.
  auto spill = extractor.extractEmbeddings(long_, {std::vector<float>(8, 1.0f)}, 8.0f);
  ASSERT_TRUE(spill);
  EXPECT_FLOAT_EQ((*spill)[0][0], 8.0f);
  // The 40000 samples left after row 0 land in row 1, where the previous call had left none.
  EXPECT_FLOAT_EQ((*spill)[0][3], 40000.0f);
}

}  // namespace
}  // namespace vantrel
