/*
 * Runs one pass from model installation to speaker names in a stored transcript, with a local hub
 * and generated speech in place of a real service and a real meeting. The fixture writes the
 * exports and lets the hub serve them. The test installs them under the temporary home and then
 * diarizes a recording it builds from the generated turns. Each stage reads what the one before it
 * left on disk, so the order of the blocks matters: install, recording and transcript, speakers
 * artifact, labels.
 */
#include <gtest/gtest.h>

#include <map>

#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/crypto/sha256.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/web/url_session.h"
#include "platform/settings/defaults_store.h"
#include "transcription/models/model_set_installs.h"
#include "transcription/models/tests/export_hub.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "transcription/speaker_label_application.h"
#include "transcription/speaker_spans.h"
#include "transcription/transcript_file.h"
#include "vantrel/diarization/tests/two_voice_stand_ins.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace voices = vantrel::testing;
using testing::ExportHub;

// Forty lower-case hexadecimal digits, the form a catalogue revision must have. The hub is built
// with this value and the expected request paths repeat it.
constexpr const char* kRevision = "fedcba9876543210fedcba9876543210fedcba98";
constexpr const char* kRepository = "Ostrel/diarizer-exports";

// From an empty models folder to a labelled transcript: the stand-in exports are installed
// through the verified download, then a two-voice meeting on the system-audio track is
// diarized with them and its transcript labelled.
class SpeakerLabellingEndToEndTest : public testing::LibraryFolderTest {
 protected:
  void SetUp() override {
    voices::requireTools();
    // A fatal assertion inside a helper returns only from that helper, so SetUp has to stop here
    // itself before it writes any models.
    if (HasFatalFailure()) return;
    platform::testing::pumpPostedEvents(clock);
    const fs::path exports = home.path() / "exports";
    voices::writeTwoVoiceModelFolder(exports);
    hub.serve(exports);
  }

  platform::speech::ModelSetManifest manifest() const { return hub.manifest(); }
  fs::path modelsDirectory() const { return home.path() / "models"; }

  // Members are constructed in declaration order, so the clock has to stay above the session that
  // is built from it.
  platform::ManualClock clock;
  platform::web::UrlSession session{clock};
  ExportHub hub{kRepository, kRevision};
};

TEST_F(SpeakerLabellingEndToEndTest, InstalledModelsLabelTheTwoVoicesOfAMeetingInTurn) {
  const fs::path installed = modelsDirectory() / "speaker-diarization";
  // The exports come from a packager's manifest of their folder, as the card installs them.
  HubEnvironment environment;
  // Keeps the hub cache inside the test's home, so the run starts with an empty one and every file
  // has to be requested.
  environment.cache = home.path() / "hub-cache";
  ModelFileFetcher fetcher(session, platform::ThreadPool::shared(), environment, modelsDirectory(), {}, 0);
  // The override hands back the hub's manifest whatever folder name it is asked about.
  ModelSetInstalls installs(ModelSetInstalls::Dependencies{
      .catalogue = ModelCatalogue::builtIn(),
      .overrides = ModelManifests::read(home.path() / "config", {ModelManifests::kDiarizationFolder},
                                        [this](const std::string&) { return manifest(); }),
      .modelsDirectory = modelsDirectory(),
      .fetcher = fetcher,
      .session = session,
      .clock = clock,
      .pool = platform::ThreadPool::shared(),
      .preparations = {},
  });
  const ModelCatalogue& catalogue = ModelCatalogue::builtIn();
  const ModelSet& labels = *catalogue.set(catalogue.chain(ModelCatalogue::kSpeakerLabelsJob).front().set);
  EXPECT_EQ(modelsDirectory() / labels.folder, installed);
  // Shows that the installed state checked below comes from this install and not from something
  // already there.
  ASSERT_FALSE(installs.isInstalled(labels));
  const auto outcome = platform::testing::awaitTask(installs.install(labels, {}));
  ASSERT_TRUE(outcome) << outcome.error().localizedDescription();
  ASSERT_TRUE(installs.isInstalled(labels));
  std::vector<std::string> requested;
  for (const auto& request : hub.server.requests()) requested.push_back(request.path.toStdString());
  std::vector<std::string> inManifestOrder;
  for (const auto& file : manifest().files) {
    inManifestOrder.push_back(std::string("/") + kRepository + "/resolve/" + kRevision + "/" + file.path);
  }
  // Comparing whole lists checks more than presence: an extra request, a repeated file or a
  // different order fails too.
  EXPECT_EQ(requested, inManifestOrder);

  const std::string id = "20261215-100000-e2e1";
  const fs::path voicesFolder = home.path() / "voices";
  fs::create_directories(voicesFolder);
  const auto turns = voices::speakEightAlternatingTurns(voicesFolder);
  const auto samples = voices::meeting(voicesFolder, turns);
  // The product is cut to a whole number of samples, so the meeting must hold its turns back to
  // back with no added padding.
  ASSERT_EQ(samples.size(), std::size_t(double(turns.size()) * voices::kTurnSeconds * double(voices::kRate)));
  fs::create_directories(recordingFolderURL(id));
  platform::media::testing::writeFile(recordingFileURL(id, recording_files::kSpeaker),
                                      platform::media::AudioFileSettings::alac(double(voices::kRate), 1, 16),
                                      {samples});
  Transcript transcript;
  for (std::size_t turn = 0; turn < turns.size(); ++turn) {
    const double start = double(turn) * voices::kTurnSeconds;
    TranscriptSegment segment;
    // Each segment lasts 2.4 s and starts 0.3 s into its turn. The third turn (index 2) runs from
    // 2 * kTurnSeconds + 0.3 to 2 * kTurnSeconds + 2.7 and its text ends in 3.
    segment.startSeconds = start + 0.3;
    segment.endSeconds = start + 2.7;
    segment.channel = TranscriptChannel::speaker;
    segment.text = "発言" + std::to_string(turn + 1);
    transcript.segments.push_back(segment);
  }
  // The labelling step below is given only the id, so the transcript has to be on disk before it
  // runs.
  ASSERT_TRUE(writeTranscriptFile(transcript, id));

  const auto source = chooseDiarizationAudioSource(id, transcript);
  // Also proves that the optional holds a value, which the dereferences below depend on.
  ASSERT_EQ(source, DiarizationAudioSource::speaker);
  const fs::path audio = diarizationAudioFileURL(*source, id);
  // The diarizer gets the root models folder, while the artifact below gets the set's own folder
  // inside it.
  OfflineVantrelDiarizer diarizer(nullptr, modelsDirectory());
  auto segments = diarizer.diarize(audio);
  ASSERT_TRUE(segments) << segments.error().localizedDescription();
  const auto artifact = OfflineVantrelDiarizer::makeSpeakersArtifact(*segments, *source, audio, installed);
  // Eight turns must collapse into two clusters; a voice split in two would give three.
  EXPECT_EQ(artifact.clusters.size(), 2u);
  EXPECT_FALSE(artifact.modelFingerprint.empty());
  ASSERT_TRUE(artifact.write(id));
  const auto stored = SpeakersArtifact::load(id);
  ASSERT_TRUE(stored);
  // The labels are made from the reloaded copy, so a field lost in writing or loading shows up
  // here first.
  EXPECT_EQ(*stored, artifact);

  const auto applied = applySpeakerLabelsToTranscript(id, SpeakerSpans::resolvedSpans(*stored, std::nullopt),
                                                      "diarization", {TranscriptChannel::speaker});
  ASSERT_TRUE(applied.applied) << applied.failureReason.value_or("");
  const auto labelled = readTranscriptFile(id);
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->labelSource, "diarization");
  std::vector<std::string> who;
  // A segment left without a label gets a placeholder, so it appears as a mismatch at its own
  // position in the comparison.
  for (const auto& segment : labelled->segments) who.push_back(segment.who.value_or("(なし)"));
  // Even indexes carry the first label and odd ones the second, so numbering must follow who
  // speaks first; two correct clusters with swapped names would fail.
  const std::vector<std::string> expected = {"話者1", "話者2", "話者1", "話者2", "話者1", "話者2", "話者1", "話者2"};
  EXPECT_EQ(who, expected);
}

}  // namespace
}  // namespace ostrel
