/*
 * Drives the embedding stage with tiny models whose outputs can be computed by hand, and checks
 * masks, batching, reuse, errors and the shapes taken from model descriptions. The stage cuts
 * audio windows, feeds speaker masks to the embedding model and projects the results in batches.
 * With the fixture's models, element 0 of an embedding is the sum of the mask and element 1 the
 * first sample of the window. Chunks are pushed and the channel is finished before the stage
 * starts, so a test needs no second thread.
 */
#include "vantrel/diarization/offline_embedding_extractor.h"

#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "tiny_models.h"

namespace vantrel {
namespace {

using platform::ml::MLFeatureDescription;
using platform::ml::ShapeConstraintType;
using platform::ml::testing::TinyModelBuilder;

// Sample i holds i + 1, so a window's first value tells where it was cut: offset 528 gives 529.
std::vector<float> rampOfflineEmbeddingExtractor(int64_t n) {
  std::vector<float> samples(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = static_cast<float>(i + 1);
  return samples;
}

// Builds three speaker columns. A span includes both its first and last frame, and a frame covered
// by several speakers gets a 1 in each of their columns.
FrameTable weights(int64_t frames, const std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>>& spans) {
  FrameTable table(static_cast<size_t>(frames), std::vector<float>(3, 0.0f));
  for (const auto& [speaker, span] : spans) {
    for (int64_t f = span.first; f <= span.second; ++f) table[static_cast<size_t>(f)][static_cast<size_t>(speaker)] = 1;
  }
  return table;
}

class OfflineEmbeddingExtractorTest : public ::testing::Test {
 protected:
  // 1 s windows of 16 samples; the embedding model takes 8 frames of weights.
  OfflineEmbeddingExtractor extractor(std::vector<int64_t> pldaBatches = {1, 32},
                                      OfflineDiarizerConfig config = smallConfig()) {
    // A new number per call keeps the model files of several extractors in one test apart.
    const int64_t index = ++models;
    auto made = OfflineEmbeddingExtractor::make(
        testing::fbankModel(dir.path() / ("FBank" + std::to_string(index) + ".mlmodelc")),
        testing::embeddingModel(dir.path() / ("Embedding" + std::to_string(index) + ".mlmodelc")),
        PLDATransform(testing::pldaModel(dir.path() / ("Plda" + std::to_string(index) + ".mlmodelc"), pldaBatches), {}),
        config);
    // ASSERT macros need a function that returns void, so a failed binding is thrown and fails the
    // test that way.
    if (!made) throw std::runtime_error(made.error().localizedDescription());
    return std::move(*made);
  }
  static OfflineDiarizerConfig smallConfig() {
    auto config = OfflineDiarizerConfig::defaultValue();
    config.windowDuration() = 1.0;
    config.sampleRate() = 16;
    config.minSegmentDuration() = 0.3;
    return config;
  }
  bool logged(const std::string& prefix) const {
    for (const auto& message : sink->messages()) {
      if (message.find(prefix) != std::string::npos) return true;
    }
    return false;
  }

  int models = 0;
  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(OfflineEmbeddingExtractorTest, SeventyWindowsBatchAcrossBordersInOrder) {
  // Batches of 32, 32 and 6 are the only ones the projection model accepts.
  auto stage = extractor({1, 6, 32});
  platform::Channel<SegmentationChunk> chunks;
  // Eight frames of 0.125 s fill the one-second window, and one speaker talks throughout, so each
  // chunk yields one embedding.
  for (int64_t i = 0; i < 70; ++i) chunks.push({i, static_cast<double>(i), 0.125, {}, weights(8, {{0, {0, 7}}})});
  chunks.finish();
  ArrayAudioSampleSource source(rampOfflineEmbeddingExtractor(70 * 16));
  auto embeddings = stage.extractEmbeddings(source, chunks);
  ASSERT_TRUE(embeddings) << embeddings.error().localizedDescription();
  ASSERT_EQ(embeddings->size(), 70u);
  for (int64_t i = 0; i < 70; ++i) {
    const auto& e = (*embeddings)[static_cast<size_t>(i)];
    EXPECT_EQ(e.chunkIndex, i);
    EXPECT_EQ(e.embedding256[0], 8.0f);
    EXPECT_EQ(e.embedding256[1], static_cast<float>(i * 16 + 1)) << "window audio starts at its offset";
    EXPECT_EQ(e.rho128[1], static_cast<double>(i * 16 + 1));
    EXPECT_DOUBLE_EQ(e.endTime, static_cast<double>(i) + 1.0);
  }
  EXPECT_TRUE(logged("batches(fbank=3, plda=3)"));
}

TEST_F(OfflineEmbeddingExtractorTest, MasksExcludeOverlapAndRejectThinSpeakers) {
  // Ten frames of 0.1 s: speaker 0 on 0-5, speaker 1 on 4-9, speaker 2 only inside the overlap.
  auto table = weights(10, {{0, {0, 5}}, {1, {4, 9}}, {2, {4, 5}}});
  for (bool excludeOverlap : {true, false}) {
    auto config = smallConfig();
    config.embeddingExcludeOverlap() = excludeOverlap;
    auto stage = extractor({1, 2, 3}, config);
    SegmentationOutput output{{}, {table}, 1, 10, 3, {0.0}, 0.1};
    auto embeddings = stage.extractEmbeddings(rampOfflineEmbeddingExtractor(16), output);
    ASSERT_TRUE(embeddings) << embeddings.error().localizedDescription();
    if (excludeOverlap) {
      ASSERT_EQ(embeddings->size(), 2u);
      const auto& first = (*embeddings)[0];
      EXPECT_EQ(first.startFrame, 0);
      EXPECT_EQ(first.endFrame, 3);
      // endFrame is inclusive, so the end time is (3 + 1) x 0.1 s. Frames count in the table's
      // grid of ten, not in the eight the model takes.
      EXPECT_DOUBLE_EQ(first.endTime, 0.4);
      EXPECT_EQ((*embeddings)[1].speakerIndex, 1);
      EXPECT_EQ((*embeddings)[1].startFrame, 6);
      EXPECT_TRUE(logged("fallbackMasks=0, emptyMasks=1)"));
    } else {
      ASSERT_EQ(embeddings->size(), 3u);
      EXPECT_EQ((*embeddings)[0].endFrame, 5);
      EXPECT_EQ((*embeddings)[2].startFrame, 4);
      EXPECT_EQ((*embeddings)[2].endFrame, 5);
    }
    sink->clear();
  }
}

TEST_F(OfflineEmbeddingExtractorTest, EmptyStreamsAndUnusableChunksYieldNothing) {
  auto stage = extractor();
  platform::Channel<SegmentationChunk> chunks;
  // This chunk has no weights, and the next one starts at 5 s, sample 80, while the audio ends
  // after 32. Neither is an error: the call succeeds with an empty list.
  chunks.push({0, 0.0, 0.125, {}, {}});
  chunks.push({1, 5.0, 0.125, {}, weights(8, {{0, {0, 7}}})});
  chunks.finish();
  ArrayAudioSampleSource source(rampOfflineEmbeddingExtractor(32));
  auto embeddings = stage.extractEmbeddings(source, chunks);
  ASSERT_TRUE(embeddings);
  EXPECT_TRUE(embeddings->empty());
  EXPECT_TRUE(logged("Embedding extractor produced no valid speaker masks"));
  EXPECT_FALSE(logged("Embedding timings"));
}

TEST_F(OfflineEmbeddingExtractorTest, MaskSimilarityReusesWithinOneFbankBatch) {
  auto config = smallConfig();
  // The masks are identical, so they pass the 0.9 threshold and a window can take over an
  // embedding already computed.
  config.embeddingSkipStrategy() = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f);
  auto stage = extractor({1, 6, 32}, config);
  platform::Channel<SegmentationChunk> chunks;
  for (int64_t i = 0; i < 70; ++i) chunks.push({i, static_cast<double>(i), 0.125, {}, weights(8, {{0, {0, 7}}})});
  chunks.finish();
  ArrayAudioSampleSource source(rampOfflineEmbeddingExtractor(70 * 16));
  auto embeddings = stage.extractEmbeddings(source, chunks);
  ASSERT_TRUE(embeddings);
  // Reuse stops at a batch border. Batches of 32, 32 and 6 each compute their first window and
  // reuse it for the rest: 3 computed, 67 skipped. Window 33 thus shows 513, the value of window
  // 32, where its own audio would give 529.
  EXPECT_EQ((*embeddings)[32].embedding256[1], 32.0f * 16 + 1) << "first window of a batch is embedded afresh";
  EXPECT_EQ((*embeddings)[33].embedding256[1], 32.0f * 16 + 1) << "the next one reuses it";
  EXPECT_TRUE(logged(", skipped=67/70"));
}

TEST_F(OfflineEmbeddingExtractorTest, FailedStreamEndsTheCall) {
  auto stage = extractor();
  platform::Channel<SegmentationChunk> chunks;
  // The producer's failure travels through the channel as an exception; the stage has to return it
  // as an error result with the same message.
  chunks.finish(std::make_exception_ptr(
      DiarizationFailureException(OfflineDiarizationError::processingFailed("segmentation broke"))));
  ArrayAudioSampleSource source(rampOfflineEmbeddingExtractor(16));
  auto failed = stage.extractEmbeddings(source, chunks);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(), "Processing failed: segmentation broke");
}

TEST_F(OfflineEmbeddingExtractorTest, EmbedSpanMasksTheSpanShare) {
  auto stage = extractor();
  ArrayAudioSampleSource source(rampOfflineEmbeddingExtractor(64));
  // Half of the one-second window covers 4 of the 8 mask frames.
  EXPECT_EQ((*stage.embedSpan(source, 0.0, 0.5))[0], 4.0f);
  // A span longer than the window is cut to it, so the mask stops at 8 ones; the audio starts at
  // sample 16, value 17.
  EXPECT_EQ((*stage.embedSpan(source, 1.0, 21.0))[0], 8.0f);
  EXPECT_EQ((*stage.embedSpan(source, 1.0, 21.0))[1], 17.0f);
  auto empty = stage.embedSpan(source, 3.0, 3.0);
  EXPECT_EQ(empty.error().localizedDescription(), "Processing failed: embedSpan: empty span [3.0s, 3.0s)");
}

TEST_F(OfflineEmbeddingExtractorTest, ShapesComeFromTheDescriptionsAndOpenFrameCountsFailAtBinding) {
  // 1 s windows of 16 samples. A flexible sample count takes the window, never the size before it.
  auto bind = [&](std::vector<int64_t> audioShape, platform::ml::MLFeatureDescription weights,
                  platform::ml::MLFeatureDescription features = TinyModelBuilder::array("fbank_features", {1, 8, 2})) {
    const auto folder = dir.path() / ("Bind" + std::to_string(++models));
    TinyModelBuilder fbank;
    // Reshapes whatever comes in to 8 rows and keeps two columns, so 16 and 64 samples both give
    // the {1, 8, 2} output of the description.
    fbank.define("def forward(self, audio: Tensor) -> Tensor:\n    return audio.reshape(1, 8, -1)[:, :, 0:2] * 1.0\n");
    fbank.description(TinyModelBuilder::single({TinyModelBuilder::array("audio", std::move(audioShape))},
                                               {TinyModelBuilder::array("fbank_features", {1, 8, 2})}));
    TinyModelBuilder embedding;
    // Each element is the sum of the mask, which shows how many weight frames reached the model.
    embedding.define("def forward(self, fbank_features: Tensor, weights: Tensor) -> Tensor:\n"
                     "    return weights.sum(dim=1, keepdim=True).repeat(1, 256)\n");
    embedding.description(TinyModelBuilder::single({features, weights},
                                                   {TinyModelBuilder::array("embedding", {1, 256})}));
    return OfflineEmbeddingExtractor::make(testing::loadModel(fbank.save(folder / "FBank.mlmodelc")),
                                           testing::loadModel(embedding.save(folder / "Embedding.mlmodelc")),
                                           PLDATransform(testing::pldaModel(folder / "Plda.mlmodelc", {1, 32}), {}),
                                           smallConfig());
  };
  auto fixedWeights = TinyModelBuilder::array("weights", {1, 8});

  auto flexible = bind({1, 1, -1}, fixedWeights);
  ASSERT_TRUE(flexible) << flexible.error().localizedDescription();
  EXPECT_EQ(flexible->fbankInputShape(), (std::vector<int64_t>{1, 1, 16}));
  EXPECT_EQ(flexible->audioSampleCount(), 16);
  // A fixed size in the description is kept as the input shape, while the window still delivers 16
  // samples.
  auto larger = bind({1, 1, 64}, fixedWeights);
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->fbankInputShape(), (std::vector<int64_t>{1, 1, 64}));
  EXPECT_EQ(larger->audioSampleCount(), 16) << "a longer fixed input is zero-padded past the window";
  auto shortRank = bind({-1}, fixedWeights);
  ASSERT_TRUE(shortRank);
  EXPECT_EQ(shortRank->fbankInputShape(), (std::vector<int64_t>{16}));

  auto ranged = TinyModelBuilder::array("weights", {1, 8});
  ranged.constraintType = platform::ml::ShapeConstraintType::range;
  // Dimension 1 may run from 1 to 1000, but the shape gives 8 as its default, and that is the size
  // bound.
  ranged.sizeRangeForDimension = {{1, 1}, {1, 1000}};
  auto withDefault = bind({1, 1, 16}, ranged);
  ASSERT_TRUE(withDefault);
  EXPECT_EQ(withDefault->weightFrameCount(), 8);
  auto run = withDefault->embedSpan(ArrayAudioSampleSource(rampOfflineEmbeddingExtractor(16)), 0.0, 1.0);
  ASSERT_TRUE(run) << run.error().localizedDescription();
  EXPECT_EQ((*run)[0], 8.0f) << "a mask of the default length reaches the model";

  // An export that admits a range of batch sizes is fed one mask per call, as a fixed one is.
  auto batchedWeights = TinyModelBuilder::array("weights", {1, 8});
  batchedWeights.constraintType = platform::ml::ShapeConstraintType::range;
  // Here the batch dimension is the flexible one; its default of 1 is taken, so the result equals
  // the run before.
  batchedWeights.sizeRangeForDimension = {{1, 32}, {8, 8}};
  auto batchedFeatures = TinyModelBuilder::array("fbank_features", {1, 8, 2});
  batchedFeatures.constraintType = platform::ml::ShapeConstraintType::range;
  batchedFeatures.sizeRangeForDimension = {{1, 32}, {8, 8}, {2, 2}};
  auto batched = bind({1, 1, 16}, batchedWeights, batchedFeatures);
  ASSERT_TRUE(batched) << batched.error().localizedDescription();
  EXPECT_EQ(batched->weightFrameCount(), 8);
  auto batchedRun = batched->embedSpan(ArrayAudioSampleSource(rampOfflineEmbeddingExtractor(16)), 0.0, 1.0);
  ASSERT_TRUE(batchedRun) << batchedRun.error().localizedDescription();
  EXPECT_EQ(*batchedRun, *run);

  sink->clear();
  // Sizes -1 and 0 both count as an open dimension. Without a default there is no mask length to
  // build, so binding fails and no prediction is attempted.
  for (auto open : {std::vector<int64_t>{1, -1}, std::vector<int64_t>{1, 0}}) {
    auto failed = bind({1, 1, 16}, TinyModelBuilder::array("weights", open));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().localizedDescription(),
              "Model Embedding: input weights leaves dimension 1 open (1...any) without a default size; its "
              "description must give the size");
    EXPECT_TRUE(logged("input weights leaves dimension 1 open"));
  }
  // The open last dimension would fit, but dimension 1 is fixed at 2 where a size of 1 is needed.
  auto twoChannels = bind({1, 2, -1}, fixedWeights);
  ASSERT_FALSE(twoChannels);
  EXPECT_EQ(twoChannels.error().localizedDescription(),
            "Model FBank: input audio needs size 1 at dimension 1, but its description admits {2}");
}

TEST_F(OfflineEmbeddingExtractorTest, BindingLimitsAndMissingFeatures) {
  auto config = smallConfig();
  // The batch limit is held between 1 and 32: 64 comes down to 32, and 0 goes up to 1.
  config.embeddingBatchSize() = 64;
  EXPECT_EQ(extractor({1, 32}, config).modelBatchLimit(), 32);
  config.embeddingBatchSize() = 0;
  auto stage = extractor({1, 32}, config);
  EXPECT_EQ(stage.modelBatchLimit(), 1);
  EXPECT_EQ(stage.audioSampleCount(), 16);
  EXPECT_EQ(stage.weightFrameCount(), 8);
  EXPECT_EQ(stage.fbankInputShape(), (std::vector<int64_t>{1, 1, 16}));

  auto fbank = testing::fbankModel(dir.path() / "F.mlmodelc");
  // The fbank model takes the embedding model's place and lacks the `fbank_features` input, so
  // make() must report that while binding.
  auto swapped = OfflineEmbeddingExtractor::make(fbank, fbank, PLDATransform(fbank, {}), smallConfig());
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().localizedDescription(),
            "Processing failed: Embedding model missing `fbank_features` multiarray input");
  EXPECT_TRUE(logged("Embedding model missing `fbank_features` multiarray input"));
}

}  // namespace
}  // namespace vantrel
