/*
 * Checks which of a recording's two audio tracks is chosen for diarization, and how raw diarizer
 * segments become a speakers artifact. The fixture makes one recording folder, into which tests
 * put real tracks, broken ones or none, and the choice then depends on those files together with
 * how the transcript's text is shared between channels. The last test hands segments straight to
 * the artifact builder, so no diarizer model runs, and works out weighted centroids by hand.
 */
#include <gtest/gtest.h>

#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/media/testing/media_test_support.h"
#include "transcription/offline_vantrel_diarizer.h"

namespace ostrel {
namespace {

using vantrel::TimedSpeakerSegment;

class DiarizationSourceTest : public testing::LibraryFolderTest {
 protected:
  const std::string id = "20260304-090000-src1";
  void SetUp() override { std::filesystem::create_directories(recordingFolderURL(id)); }
  void track(const char* name) {
    namespace media = platform::media;
    media::testing::writeFile(recordingFileURL(id, name), media::AudioFileSettings::alac(16000, 1, 16),
                              media::testing::sine(16000, 1, 8000));
  }
  // Segments with `speaker` of 100 characters on the system-audio channel.
  static Transcript withShare(std::size_t speaker, TranscriptChannel other = TranscriptChannel::mic) {
    Transcript transcript;
    // The two texts add up to 100 characters, so `speaker` is also the percentage.
    transcript.segments = {{0, 1, TranscriptChannel::speaker, std::string(speaker, 's')},
                           {1, 2, other, std::string(100 - speaker, 'm')}};
    return transcript;
  }
};

TEST_F(DiarizationSourceTest, TheSystemAudioTrackNeedsMoreThanFivePercentOfTheText) {
  track("mic.m4a");
  track("speaker.m4a");
  EXPECT_EQ(chooseDiarizationAudioSource(id, withShare(6)), DiarizationAudioSource::speaker);
  // Exactly 5 of 100 is not enough; the share has to be above the limit.
  EXPECT_EQ(chooseDiarizationAudioSource(id, withShare(5)), DiarizationAudioSource::mic);
  EXPECT_EQ(chooseDiarizationAudioSource(id, withShare(5, TranscriptChannel::mixed)), DiarizationAudioSource::mic);
  // With no text at all nothing is chosen, although both tracks are there.
  EXPECT_EQ(chooseDiarizationAudioSource(id, Transcript{}), std::nullopt);
}

TEST_F(DiarizationSourceTest, AnUnusableSystemAudioTrackFallsBackToTheMicrophoneRule) {
  track("mic.m4a");
  writeText(recordingFileURL(id, "speaker.m4a"), "");
  // A 90 % share does not help when the track itself cannot be used.
  EXPECT_EQ(chooseDiarizationAudioSource(id, withShare(90)), DiarizationAudioSource::mic);
  writeText(recordingFileURL(id, "speaker.m4a"), "not audio at all");
  EXPECT_FALSE(isUsableAudioFile(recordingFileURL(id, "speaker.m4a")));
  EXPECT_EQ(chooseDiarizationAudioSource(id, withShare(90)), DiarizationAudioSource::mic);
  std::filesystem::remove(recordingFileURL(id, "mic.m4a"));
  EXPECT_EQ(chooseDiarizationAudioSource(id, withShare(90)), std::nullopt);
  Transcript speakerOnly;
  speakerOnly.segments = {{0, 1, TranscriptChannel::speaker, "全部相手"}};
  track("mic.m4a");
  // The microphone track is back, but no text came from that channel, so it is not a fallback
  // here.
  EXPECT_EQ(chooseDiarizationAudioSource(id, speakerOnly), std::nullopt);
}

TEST_F(DiarizationSourceTest, TheRunHasDurationWeightedCentroidsAndClustersSortedByRef) {
  track("speaker.m4a");
  const std::vector<float> a = {1, 0, 2};
  const std::vector<float> b = {0, 4, 2};
  const std::vector<TimedSpeakerSegment> segments = {
      {"2", a, 0, 1, 0.9f}, {"10", {1, 1}, 1, 2, 0.5f}, {"2", b, 2, 5, 0.8f}, {"1", {0, 0}, 6, 6, 1},
      // Ends before it starts: a negative weight, kept as the diarizer gave it.
      {"3", {2, 2}, 8, 7, 0.1f}};
  const auto artifact = OfflineVantrelDiarizer::makeSpeakersArtifact(
      segments, DiarizationAudioSource::speaker, recordingFileURL(id, "speaker.m4a"), home.path() / "no-models");
  ASSERT_EQ(artifact.clusters.size(), 4u);
  // Refs sort as text, which puts "10" before "2".
  EXPECT_EQ(artifact.clusters[0].ref, "1");
  EXPECT_EQ(artifact.clusters[1].ref, "10");
  EXPECT_EQ(artifact.clusters[2].ref, "2");
  EXPECT_EQ(artifact.clusters[3].ref, "3");
  // Weights are 1 s for a and 3 s for b: (1 + 0) / 4 = 0.25, (0 + 12) / 4 = 3, (2 + 6) / 4 = 2.
  EXPECT_EQ(artifact.clusters[2].centroid, (std::vector<float>{0.25f, 3, 2}));
  EXPECT_EQ(artifact.clusters[2].durationSeconds, 4);
  // A cluster lasting 0 s must not be divided by its duration.
  EXPECT_EQ(artifact.clusters[0].centroid, (std::vector<float>{0, 0}));
  EXPECT_EQ(artifact.clusters[0].meanCentroidSimilarity, 0);
  EXPECT_EQ(artifact.clusters[3].durationSeconds, -1);
  // The weighted sum is left undivided for a total of -1 s; dividing would give {2, 2} back.
  EXPECT_EQ(artifact.clusters[3].centroid, (std::vector<float>{-2, -2}));
  ASSERT_EQ(artifact.spans.size(), 5u);
  // Spans keep the order of the input, unlike the clusters.
  EXPECT_EQ(artifact.spans[1].ref, "10");
  // The only segment of its cluster is its own centroid.
  EXPECT_NEAR(artifact.spans[1].centroidSimilarity, 1, 1e-6);
  EXPECT_NEAR(artifact.spans[0].qualityScore, 0.9, 1e-6);
  EXPECT_EQ(artifact.version, 2);
  EXPECT_EQ(artifact.engine, "vantrel-offline-diarizer");
  EXPECT_EQ(artifact.clusteringThreshold, 0.7);
  EXPECT_EQ(artifact.runID.size(), 36u);
  EXPECT_EQ(artifact.modelFingerprint, "");
  EXPECT_EQ(artifact.audioFingerprint, audioFingerprint(recordingFileURL(id, "speaker.m4a")).value());
  EXPECT_TRUE(OfflineVantrelDiarizer::makeSpeakersArtifact({}, DiarizationAudioSource::mic, home.path() / "none")
                  .clusters.empty());
}

}  // namespace
}  // namespace ostrel
