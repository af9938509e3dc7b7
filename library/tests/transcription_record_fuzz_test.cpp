/*
 * Runs fuzz cases, started from valid samples, through the readers of transcript.json,
 * speakers.json and speaker-edits.json. Bytes may be refused, but whatever a reader accepts must
 * be writable as JSON again. The transcript is decoded from memory, while the two speaker files
 * are written into a recording's folder first, because their load takes an id and not bytes.
 * Accepted speaker edits are also applied to a fixed run.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "library/model/speaker_artifacts.h"
#include "library/model/storage_locations.h"
#include "library/model/transcript.h"
#include "library/tests/library_test_support.h"
#include "platform/json/json_writer.h"
#include "platform/testing/support/fuzz_cases.h"

namespace ostrel {
namespace {

using platform::testing::runFuzzCases;

constexpr int kTranscriptionRecordCases = 1500;
// Each of these cases writes a file first.
constexpr int kSpeakerFileCases = 400;

TEST(TranscriptionRecordFuzz, ATranscriptDecodesOrFailsAndWhatDecodesIsWrittenAgain) {
  // The first segment carries origin and words, the second a speaker and whole-number times, so
  // both shapes are in the starting sample. The first word's "e" of 12.34 lies below its "s" of
  // 12.35.
  const std::string sample =
      R"({"locale":"ja-JP","partial":false,"segments":[{"channel":"speaker","endSeconds":13.5,)"
      R"("origin":{"endSeconds":14.0001,"startSeconds":12.3456},"startSeconds":12.3456,"text":"こんにちは",)"
      R"("words":[{"c":0.988,"e":12.34,"s":12.35,"t":"こん"},{"e":12.76,"s":12.5,"t":"にちは"}]},)"
      R"({"channel":"mic","endSeconds":21,"startSeconds":20,"speaker":"S1","text":"x"}],"startedAtSeconds":0,"version":4})";
  runFuzzCases("transcript.json", {sample}, kTranscriptionRecordCases, 0x74727363, [](const std::string& bytes) {
    auto transcript = Transcript::decode(bytes);
    // A refusal is a valid outcome; such a case shows only that decode returned.
    if (!transcript) return;
    auto compact = transcript->encodedCompact();
    EXPECT_TRUE(compact) << bytes.substr(0, 300);
    auto pretty = platform::json::JsonWriter().write(transcript->toJson());
    EXPECT_TRUE(pretty) << bytes.substr(0, 300);
  });
}

class SpeakerFileFuzz : public testing::LibraryFolderTest {
 protected:
  const std::string id = "20260302-100000-spkr";
  void SetUp() override { std::filesystem::create_directories(recordingFolderURL(id)); }
  void put(const char* name, const std::string& text) { writeText(recordingFileURL(id, name), text); }
};

TEST_F(SpeakerFileFuzz, SpeakerFilesLoadOrAreNoneAndWhatLoadsIsWrittenAgain) {
  SpeakersArtifact run;
  run.version = 2;
  run.audioSource = DiarizationAudioSource::mic;
  run.runID = "RUN";
  run.engine = "vantrel-offline-diarizer";
  run.clusteringThreshold = 0.7;
  run.modelFingerprint = "m";
  run.audioFingerprint = "a";
  run.clusters = {{"1", 2.5, {0.5f, -0.25f}, 0.9}, {"2", 1, {0.1f, 0.2f}, 0.5}};
  run.spans = {{"1", 0, 2.5, 0.8, 0.95}, {"2", 2.5, 3.5, 0.4, 0.5}};
  SpeakerEditsArtifact edits = SpeakerEditsArtifact::fresh(run);
  edits.identities = {{"id-A", "田中", {1, 0}, "1", 1.0}};
  // No identity above is called id-B, so the sample already holds a merge that refers to an absent
  // one.
  edits.merges = {{"id-A", {"id-B"}}};
  edits.spanOverrides = {{1, 2, "id-A"}};
  runFuzzCases("speakers.json", {run.toJson().dump()}, kSpeakerFileCases, 0x73706b72, [&](const std::string& bytes) {
    put("speakers.json", bytes);
    if (auto loaded = SpeakersArtifact::load(id)) { EXPECT_TRUE(platform::json::JsonWriter().write(loaded->toJson())); }
  });
  runFuzzCases("speaker-edits.json", {edits.toJson().dump()}, kSpeakerFileCases, 0x65646974, [&](const std::string& bytes) {
    put("speaker-edits.json", bytes);
    auto loaded = SpeakerEditsArtifact::load(id);
    if (!loaded) return;
    EXPECT_TRUE(platform::json::JsonWriter().write(loaded->toJson()));
    // What the detail screen does with edits read back: reassign and merge against the run.
    loaded->reassignSpan(run, "1", 0.5, 0, 1);
    // Works on the edits as the reassignment left them. Neither result is checked: the case asks
    // only that both calls return, even if the loaded edits do not fit the run.
    loaded->merge(run, "2", "1");
  });
}

}  // namespace
}  // namespace ostrel
