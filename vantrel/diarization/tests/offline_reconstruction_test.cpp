/*
 * Checks how windowed speaker activity becomes timed segments: a speaker count per frame, votes
 * for clusters, merging, dropping short pieces and trimming overlaps, then a mean embedding per
 * speaker. stacked() lays windows on top of one another so that several vote on the same frames.
 * The table passed with them maps each window's local speakers to clusters, with -2 for one that
 * has none. Some tests run reconstruct() as a whole; others call one step directly with hand-made
 * segments.
 */
#include "vantrel/diarization/offline_reconstruction.h"

#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"

namespace vantrel {
namespace {

using Segments = std::vector<TimedSpeakerSegment>;

class OfflineReconstructionTest : public ::testing::Test {
 protected:
  OfflineReconstruction reconstruction(double minimum = 1.0) {
    auto config = OfflineDiarizerConfig::defaultValue();
    config.embedding.minSegmentDurationSeconds = minimum;
    return OfflineReconstruction{config};
  }

  // One window per entry, each starting at 0 and covering `frames` frames of 0.1 s.
  static SegmentationOutput stacked(const std::vector<std::vector<std::vector<float>>>& weightsPerWindow) {
    SegmentationOutput s;
    s.numChunks = static_cast<int64_t>(weightsPerWindow.size());
    s.numFrames = static_cast<int64_t>(weightsPerWindow.front().size());
    s.numSpeakers = 3;
    s.frameDuration = 0.1;
    s.chunkOffsets.assign(weightsPerWindow.size(), 0.0);
    s.speakerWeights = weightsPerWindow;
    return s;
  }

  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped_{capture_};
};

// A frame's weights are summed per window and averaged over the windows. The cases give 3 / 5 =
// 0.6, rounded to 1, then 0.5 to 0, 1.5 to 2 and 2.5 to 2, so rounding halves up would fail the
// second and the last.
TEST_F(OfflineReconstructionTest, SpeakerCountIsTheRoundedMeanWeightHalvesToEven) {
  struct Case {
    std::vector<std::vector<float>> frameWeights;  // one frame per window
    const char* histogram;
  };
  const Case cases[] = {
      {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "Speaker-count histogram 1:1"},
      {{{0.5f, 0, 0}}, "Speaker-count histogram 0:1"},
      {{{1, 0.5f, 0}}, "Speaker-count histogram 2:1"},
      {{{1, 1, 0.5f}}, "Speaker-count histogram 2:1"},
  };
  const std::vector<std::vector<double>> centroids = {{1, 0}, {0, 1}, {1, 1}};
  for (const auto& c : cases) {
    std::vector<std::vector<std::vector<float>>> windows;
    std::vector<std::vector<int64_t>> table;
    for (const auto& w : c.frameWeights) {
      windows.push_back({w});
      table.push_back({0, 1, 2});
    }
    // The last two cases expect the same text; without clearing, the line of one would satisfy the
    // other.
    capture_->clear();
    reconstruction(0).reconstruct(stacked(windows), table, centroids);
    EXPECT_TRUE(capture_->contains(c.histogram)) << c.histogram;
  }
}

TEST_F(OfflineReconstructionTest, VotesPickTheStrongestClusterAndTiesTheLowerIndex) {
  // Three windows over 12 frames: cluster 0 active in all three, cluster 1 in one.
  std::vector<std::vector<std::vector<float>>> windows(3, std::vector<std::vector<float>>(12, {1, 0, 0}));
  for (auto& frame : windows[2]) frame = {1, 1, 0};
  windows[0][0] = {0, 0, 0};
  windows[1][0] = {0, 0, 0};
  windows[2][0] = {0, 1, 0};
  const std::vector<std::vector<int64_t>> table = {{0, -2, -2}, {0, -2, -2}, {0, 1, -2}};
  // In frames 1-11 the mean is (1 + 1 + 2) / 3 = 1.33, so one speaker is chosen, and cluster 0
  // wins by three votes to one. Frame 0 has 1 / 3, rounded to 0, and gives nothing, hence the
  // start at 0.1 s.
  const auto segments = reconstruction(0).reconstruct(stacked(windows), table, {{1, 0}, {0, 1}});
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].speakerId, "S1");  // frame 0 has only cluster 1 votes but count 0
  EXPECT_FLOAT_EQ(segments[0].startTimeSeconds, 0.1f);
  EXPECT_FLOAT_EQ(segments[0].endTimeSeconds, 1.2f);
  EXPECT_FLOAT_EQ(segments[0].qualityScore, 1.0f);
  EXPECT_EQ(segments[0].embedding, (std::vector<float>{1, 0}));

  // Speaker count 2 where only cluster 1 has votes, K = 3: clusters [1, 0].
  std::vector<std::vector<std::vector<float>>> two(1, std::vector<std::vector<float>>(20, {1, 1, 0}));
  auto overlapping = reconstruction(0);
  // The two segments cover the same time, and the exclusive pass would cut one away.
  overlapping.config.postProcessing.exclusiveSegments = false;
  // Cluster 1 takes the first place with its votes. Clusters 0 and 2 tie at zero for the second,
  // and the lower index gets it, with quality 0.
  const auto pair = overlapping.reconstruct(stacked(two), {{1, -2, -2}}, {{1, 0}, {0, 1}, {1, 1}});
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].speakerId, "S1");
  EXPECT_EQ(pair[1].speakerId, "S2");
  EXPECT_FLOAT_EQ(pair[0].qualityScore, 0.0f);
  EXPECT_FLOAT_EQ(pair[1].qualityScore, 1.0f);
}

TEST_F(OfflineReconstructionTest, ZeroVoteStretchesAreReembedded) {
  auto config = OfflineDiarizerConfig::defaultValue();
  config.zeroVoteReembed.enabled = true;
  config.embedding.minSegmentDurationSeconds = 0;
  // Frames 0-9 claimed by cluster 1, frames 10-14 (0.5 s) spoken by an unassigned local speaker.
  std::vector<std::vector<std::vector<float>>> windows(1, std::vector<std::vector<float>>(15, {1, 0, 0}));
  // The table gives this local speaker -2, so the frames count one speaker but no cluster has a
  // vote.
  for (int g = 10; g < 15; ++g) windows[0][g] = {0, 1, 0};
  const std::vector<std::vector<double>> centroids = {{1, 0}, {0, 1}};
  std::vector<std::pair<double, double>> calls;
  OfflineReconstruction r{config};
  auto segments = r.reconstruct(stacked(windows), {{1, -2, -2}}, centroids, [&](double start, double end) {
    calls.emplace_back(start, end);
    // Closest to the second centroid: 0.9 / sqrt(0.82) = 0.994 against 0.110. The stretch becomes
    // S2 and joins frames 0-9 in one segment.
    return std::optional<std::vector<float>>(std::vector<float>{0.1f, 0.9f});
  });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NEAR(calls[0].first, 1.0, 1e-9);
  EXPECT_NEAR(calls[0].second, 1.5, 1e-9);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].speakerId, "S2");
  EXPECT_TRUE(capture_->contains("Zero-vote re-embed [1.00s–1.50s]: assigned S2 (cosines [0.110, 0.994])"));

  // Without an embedding the tie-break stands: cluster 0, the lowest index at zero votes, hence S1
  // with quality 0.
  auto failed = r.reconstruct(stacked(windows), {{1, -2, -2}}, centroids,
                              [](double, double) { return std::optional<std::vector<float>>(); });
  EXPECT_TRUE(capture_->contains("Zero-vote re-embed [1.00s–1.50s]: embedding failed; keeping tie-break assignment"));
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].speakerId, "S1");
  EXPECT_FLOAT_EQ(failed[1].qualityScore, 0.0f);

  // The stretch of 0.5 s is now too short to ask for an embedding.
  config.zeroVoteReembed.minDurationSeconds = 0.6;
  calls.clear();
  OfflineReconstruction{config}.reconstruct(stacked(windows), {{1, -2, -2}}, centroids, [&](double start, double end) {
    calls.emplace_back(start, end);
    return std::optional<std::vector<float>>();
  });
  EXPECT_TRUE(calls.empty());
}

TEST_F(OfflineReconstructionTest, MergeAtTheGapThresholdAndDropBelowTheMinimum) {
  const auto r = reconstruction();
  auto merged = r.mergeNeighbours({{"S1", {}, 0, 2, 1}, {"S1", {}, 2.1f, 3, 0}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_FLOAT_EQ(merged[0].endTimeSeconds, 3);
  // Weighted by duration, with the gap left out: (2 x 1 + 0.9 x 0) / (2 + 0.9).
  EXPECT_NEAR(merged[0].qualityScore, 2.0 / 2.9, 1e-6);
  EXPECT_EQ(r.mergeNeighbours({{"S1", {}, 0, 2, 1}, {"S1", {}, 2.11f, 3, 0}}).size(), 2u);
  // The S1 parts are only 0.05 s apart, but S2 lies between them, so they are not neighbours and
  // stay separate.
  EXPECT_EQ(r.mergeNeighbours({{"S1", {}, 0, 2, 1}, {"S2", {}, 2, 2.05f, 1}, {"S1", {}, 2.05f, 3, 1}}).size(), 3u);

  auto kept = r.dropShort({{"S1", {}, 5, 6, 1}, {"S2", {}, 0, 0.99f, 1}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FLOAT_EQ(kept[0].startTimeSeconds, 5);
}

TEST_F(OfflineReconstructionTest, ExclusivePassTrimsOverlaps) {
  // S2 from 2 to 5 lies inside S1 and vanishes. S2 from 6 to 12 keeps only 10 to 12, and its
  // quality shrinks with the share kept: 0.6 x 2 / 6 = 0.2.
  const auto out = reconstruction().makeExclusive({{"S1", {}, 0, 10, 0.9f}, {"S2", {}, 2, 5, 1}, {"S2", {}, 6, 12, 0.6f}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[1].startTimeSeconds, 10);
  EXPECT_FLOAT_EQ(out[1].endTimeSeconds, 12);
  EXPECT_NEAR(out[1].qualityScore, 0.6 * 2 / 6, 1e-6);
}

TEST_F(OfflineReconstructionTest, TrailingSilencePastTheAudioGivesNoSegment) {
  std::vector<std::vector<std::vector<float>>> windows(2, std::vector<std::vector<float>>(30, {0, 0, 0}));
  for (int g = 0; g < 20; ++g) windows[0][g] = {1, 0, 0};
  auto s = stacked(windows);
  // The second window covers frames 10-39 and is silent. In frames 10-19 the mean is therefore
  // 0.5, which rounds to 0, so speech ends at 1.0 s though the first window has it until 2.0 s.
  s.chunkOffsets = {0, 1.0};
  const auto segments = reconstruction().reconstruct(s, {{0, -2, -2}, {0, -2, -2}}, {{1, 0}});
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_FLOAT_EQ(segments[0].startTimeSeconds, 0);
  EXPECT_NEAR(segments[0].endTimeSeconds, 1.0, 1e-6);
  EXPECT_TRUE(reconstruction().reconstruct(SegmentationOutput{}, {}, {}).empty());
}

TEST(SpeakerDatabaseTest, MeanEmbeddingPerSpeakerAndUnitScaling) {
  const auto database = OfflineReconstruction::speakerDatabase(
      {{"S1", {1, 2}, 0, 1, 1}, {"S2", {4, 4}, 1, 2, 1}, {"S1", {3, 4}, 2, 3, 1}});
  EXPECT_EQ(database.at("S1"), (std::vector<float>{2, 3}));
  EXPECT_EQ(database.at("S2"), (std::vector<float>{4, 4}));
  EXPECT_TRUE(OfflineReconstruction::speakerDatabase({}).empty());

  const auto unit = l2Normalized({3, 4});
  EXPECT_FLOAT_EQ(unit[0], 0.6f);
  EXPECT_FLOAT_EQ(unit[1], 0.8f);
  // A zero vector comes back unchanged, since there is no length to divide by.
  EXPECT_EQ(l2Normalized({0, 0}), (std::vector<float>{0, 0}));
  EXPECT_TRUE(l2Normalized({}).empty());
}

}  // namespace
}  // namespace vantrel
