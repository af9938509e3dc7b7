/*
 * Checks that a recording's speaker files survive loading, writing and a change of the audio they
 * belong to. The fixture makes the recording's folder; the tests place JSON or audio text there
 * and call the artifact functions with the same id. sampleRun gives a complete run, and a test
 * that needs a variant changes one field of its copy, so a different result traces back to that
 * field. Edits are derived from a run with SpeakerEditsArtifact::fresh, and the rebinding test
 * relies on the two then sharing one audioFingerprint.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "library/model/speaker_artifacts.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/crypto/sha256.h"
#include "platform/json/json_reading.h"

namespace ostrel {
namespace {

// The folder has to exist before a test starts, because the artifacts are written into it. put
// replaces what an earlier call left under the same name, which lets one test run several contents
// through one file.
class SpeakerArtifactsTest : public testing::LibraryFolderTest {
 protected:
  const std::string id = "20260302-100000-spkr";
  void SetUp() override { std::filesystem::create_directories(recordingFolderURL(id)); }
  void put(const char* name, const std::string& text) { writeText(recordingFileURL(id, name), text); }
};

// The tests compare whole runs with ==, so the values must come back from JSON unchanged. The
// centroid's 0.5 and -0.25 have exact binary forms and lose nothing as floats.
SpeakersArtifact sampleRun() {
  SpeakersArtifact run;
  run.version = 2;
  run.audioSource = DiarizationAudioSource::mic;
  run.runID = "RUN";
  run.engine = "vantrel-offline-diarizer";
  run.clusteringThreshold = 0.7;
  run.modelFingerprint = "m";
  run.audioFingerprint = "a";
  run.clusters = {{"1", 2.5, {0.5f, -0.25f}, 0.9}};
  run.spans = {{"1", 0, 2.5, 0.8, 0.95}};
  return run;
}

TEST_F(SpeakerArtifactsTest, EmptyObjectsLoadWithTheirDefaults) {
  put("speakers.json", "{}");
  // An explicit null has to count like a missing key: the result must equal a default-constructed
  // SpeakerEditsArtifact.
  put("speaker-edits.json", R"({"version":null})");
  EXPECT_EQ(SpeakersArtifact::load(id), SpeakersArtifact{});
  EXPECT_EQ(SpeakerEditsArtifact::load(id), SpeakerEditsArtifact{});
  put("speaker-edits.json", R"({"identities":[{"stableID":"id-1"},{}]})");
  auto edits = SpeakerEditsArtifact::load(id);
  ASSERT_TRUE(edits);
  ASSERT_EQ(edits->identities.size(), 2u);
  EXPECT_EQ(edits->identities[0], (SpeakerIdentity{"id-1", std::nullopt, {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(edits->identities[1].stableID, "");
}

TEST_F(SpeakerArtifactsTest, StrictRecordsAndForeignSourcesMakeTheFileUnreadable) {
  // Identities may be empty objects, but the records here must be complete: the first row's
  // cluster has no centroid, and the merge gives its target without its sources. The other rows
  // cover a source value that is not accepted, a string among the centroid's numbers, text that is
  // cut off and a top level that is an array.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"speakers.json", R"({"clusters":[{"ref":"1","durationSeconds":1,"meanCentroidSimilarity":1}]})"},
      {"speakers.json", R"({"spans":[{"ref":"1","startSeconds":0,"endSeconds":1,"centroidSimilarity":1}]})"},
      {"speakers.json", R"({"audioSource":"mixed"})"},
      {"speakers.json", R"({"clusters":[{"ref":"1","durationSeconds":1,"centroid":["x"],"meanCentroidSimilarity":1}]})"},
      {"speakers.json", R"({"runID":)"},
      {"speakers.json", "[]"},
      {"speaker-edits.json", R"({"merges":[{"into":"id-1"}]})"},
      {"speaker-edits.json", R"({"spanOverrides":[{"startSeconds":0,"endSeconds":1}]})"},
      {"speaker-edits.json", R"({"audioSource":"mixed"})"},
  };
  for (const auto& [name, text] : bad) {
    put(name, text);
    if (std::string(name) == "speakers.json") {
      EXPECT_FALSE(SpeakersArtifact::load(id)) << text;
    } else {
      EXPECT_FALSE(SpeakerEditsArtifact::load(id)) << text;
    }
  }
  // A recording without a folder gives no value, just like an unreadable file.
  EXPECT_FALSE(SpeakersArtifact::load("20260302-100000-none"));
}

TEST_F(SpeakerArtifactsTest, FilesArePrettySortedAndReadBack) {
  ASSERT_TRUE(sampleRun().write(id));
  const std::string text = readText(recordingFileURL(id, "speakers.json"));
  // The searched text pins three things at once: two spaces of indent, a space on both sides of
  // the colon, and sorted keys, with audioFingerprint before audioSource.
  EXPECT_NE(text.find("\n  \"audioFingerprint\" : \"a\",\n  \"audioSource\" : \"mic\",\n"), std::string::npos) << text;
  EXPECT_EQ(SpeakersArtifact::load(id), sampleRun());

  SpeakerEditsArtifact edits = SpeakerEditsArtifact::fresh(sampleRun());
  edits.identities = {{"id-A", std::nullopt, {1, 0}, "1", 1.0}};
  edits.merges = {{"id-A", {"id-B"}}};
  edits.spanOverrides = {{1, 2, "id-A"}};
  ASSERT_TRUE(edits.write(id));
  const auto json = platform::json::Json::parse(readText(recordingFileURL(id, "speaker-edits.json")));
  // An optional without a value is left out of the JSON, not written as null.
  EXPECT_FALSE(json["identities"][0].contains("displayName"));
  EXPECT_EQ(SpeakerEditsArtifact::load(id), edits);
}

TEST_F(SpeakerArtifactsTest, ANonFiniteValueFailsTheWriteAndKeepsTheFile) {
  ASSERT_TRUE(sampleRun().write(id));
  const std::string before = readText(recordingFileURL(id, "speakers.json"));
  SpeakersArtifact broken = sampleRun();
  // JSON has no form for NaN, so the record cannot be encoded. The failure must come before the
  // existing file is touched.
  broken.clusters[0].centroid[1] = std::nanf("");
  EXPECT_FALSE(broken.write(id));
  EXPECT_EQ(readText(recordingFileURL(id, "speakers.json")), before);
}

TEST_F(SpeakerArtifactsTest, FingerprintsHashTheFirstAndLast64KiB) {
  std::string bytes(65537, '\0');
  // i * 7 alone would repeat every 256 bytes. The i / 251 term breaks that period, so blocks taken
  // 256 bytes apart differ too.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
  auto fingerprintOf = [&](std::size_t size) {
    const auto file = home.path() / ("f" + std::to_string(size));
    writeText(file, bytes.substr(0, size));
    return audioFingerprint(file);
  };
  using platform::crypto::Sha256;
  EXPECT_EQ(fingerprintOf(0), "0-" + Sha256::hexDigest(""));
  EXPECT_EQ(fingerprintOf(100), "100-" + Sha256::hexDigest(bytes.substr(0, 100)));
  EXPECT_EQ(fingerprintOf(65536), "65536-" + Sha256::hexDigest(bytes.substr(0, 65536)));
  // One byte past 64 KiB the two blocks part: the first covers bytes 0 to 65535, the last 1 to
  // 65536. Both are hashed in full, 131072 bytes together, although they overlap. At 65536 and
  // below the content is hashed once.
  EXPECT_EQ(fingerprintOf(65537), "65537-" + Sha256::hexDigest(bytes.substr(0, 65536) + bytes.substr(1, 65536)));
  EXPECT_FALSE(audioFingerprint(home.path() / "missing"));
}

TEST_F(SpeakerArtifactsTest, ATranscodedTrackRebindsTheRunAndTheEditsBoundToIt) {
  const auto mic = recordingFileURL(id, "mic.m4a");
  writeText(mic, "new encoding");
  SpeakersArtifact run = sampleRun();
  run.audioFingerprint = "old";
  ASSERT_TRUE(run.write(id));
  SpeakerEditsArtifact edits = SpeakerEditsArtifact::fresh(run);
  ASSERT_TRUE(edits.write(id));
  // The run was made from the mic track, so a call for the speaker track must leave it alone, even
  // though the file passed has another fingerprint.
  rebindSpeakerArtifactsAfterTranscode(id, mic, DiarizationAudioSource::speaker);
  EXPECT_EQ(SpeakersArtifact::load(id)->audioFingerprint, "old") << "a run of the other track stays";

  rebindSpeakerArtifactsAfterTranscode(id, mic, DiarizationAudioSource::mic);
  const std::string fresh = audioFingerprint(mic).value();
  EXPECT_EQ(SpeakersArtifact::load(id)->audioFingerprint, fresh);
  EXPECT_EQ(SpeakerEditsArtifact::load(id)->audioFingerprint, fresh);

  // Edits bound to neither the old nor the new fingerprint are left as they are.
  writeText(mic, "another encoding");
  edits.audioFingerprint = "elsewhere";
  ASSERT_TRUE(edits.write(id));
  rebindSpeakerArtifactsAfterTranscode(id, mic, DiarizationAudioSource::mic);
  EXPECT_EQ(SpeakersArtifact::load(id)->audioFingerprint, audioFingerprint(mic).value());
  EXPECT_EQ(SpeakerEditsArtifact::load(id)->audioFingerprint, "elsewhere");
}

}  // namespace
}  // namespace ostrel
