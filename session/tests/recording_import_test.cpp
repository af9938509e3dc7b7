// Imports of real files, transcribed by the recogniser's stand-in whose tokens follow the
// audio's bursts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/recording_holds.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/qt_clock.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/recognition_engine.h"
#include "platform/speech/testing/install_stamp.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/support/temporary_directory.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/tests/publishing_test_support.h"
#include "platform/json/json_reading.h"
#include "transcription/models/speech_models.h"
#include "transcription/speech/speech_engine_provider.h"
#include "transcription/models/model_preparation.h"
#include "transcription/tests/parakeet_stand_ins.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace speech = platform::speech;

// Runs ffmpeg through the shell and gives true only when it exits with 0. The arguments reach the
// shell as written, so a filter holding brackets or commas needs quotes of its own, as kBursts
// has; the output path is quoted here. The -y lets it overwrite without asking, which would
// otherwise hold up the test.
bool ffmpeg(const std::string& arguments, const fs::path& output) {
  const std::string command = "ffmpeg -y -loglevel error " + arguments + " '" + output.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Stamps the TDT set in `folder` as installed: the inventory it gives finds it as the Japanese
// set of the speech models under `models`, with the energy gate for voice activity.
std::shared_ptr<speech::AssetInventory> installJapaneseSet(const fs::path& models, const fs::path& folder) {
  speech::ModelSetManifest manifest{"http://127.0.0.1:1", "r", std::string(40, 'a'), {}};
  // The manifest is built from what lies in the folder, so the model files have to be there before
  // this function is called.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The recursive walk also yields directories, which have no file size to list.
    if (!entry.is_regular_file()) continue;
    manifest.files.push_back({fs::relative(entry.path(), folder).generic_string(), std::int64_t(entry.file_size()), ""});
  }
  // The stamp carries the manifest's own revision, so the two agree. It is written after the walk,
  // so nothing it adds to the folder ends up in the manifest.
  speech::testing::writeInstallStamp(folder, manifest.revision);
  return std::make_shared<speech::AssetInventory>(speech::AssetInventory::Configuration{
      models, speech::testing::tdtCandidates([manifest](speech::SpeechJob job) {
        // Voice activity gets no manifest, while every other job gets this same one. The lambda
        // holds the manifest by copy because the inventory outlives this function.
        return job == speech::SpeechJob::voiceActivity ? std::nullopt : std::optional(manifest);
      })});
}

// A 220 Hz tone in the first 0.8 s of every two seconds.
constexpr const char* kBursts = "-f lavfi -i \"aevalsrc='0.3*sin(2*PI*220*t)*between(mod(t,2),0.6,1.4)':s=48000:d=6\"";

class RecordingImportTest : public testing::RecorderTest {
 protected:
  void SetUp() override {
    // The skip returns before anything is built. Googletest still calls TearDown, where the resets
    // then meet empty pointers and do nothing.
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs the ffmpeg command";
    RecorderTest::SetUp();
    environment.clock = &realClock;
    makeRecorder();
    const fs::path folder = models.path() / "parakeet-ja";
    // The model files are written before installJapaneseSet lists them. The token given here is
    // the text the tests later look for in the segments.
    ostrel::testing::writeBurstFollowingParakeet(folder, vantrel::AsrModelVersion::tdtJa, 7, "音");
    surroundings.provisioner = testing::installedSpeechModels(installJapaneseSet(models.path(), folder));
    // Each of these three is built over the one before it, so the order is fixed: publishing, then
    // the pipeline, then files.
    publishing = std::make_unique<RecorderPublishing>(testing::publishingOver(*store, *recorder, surroundings, steps));
    pipeline = std::make_unique<FinishingPipeline>(testing::finishingOver(
        *store, *recorder, *publishing, steps, [this](std::string id, double) -> QCoro::Task<void> {
          // Keeps the id of each recording the pipeline asks to have labelled and finishes at
          // once, so a test can check whether labelling was asked for.
          labelled.push_back(std::move(id));
          co_return;
        }));
    files = std::make_unique<RecordingFileTranscription>(
        testing::fileTranscriptionOver(*store, *recorder, surroundings, *pipeline));
  }

  // Takes the chain down in the reverse of its building, so nothing outlives what it was built
  // over; the base class goes last because the store and recorder lie under all three.
  void TearDown() override {
    files.reset();
    pipeline.reset();
    publishing.reset();
    RecorderTest::TearDown();
  }

  // Gives the first recording with this title, or null when there is none. An imported file's
  // title is its name without the extension, so talk.wav is found as "talk".
  std::shared_ptr<Recording> titled(const std::string& title) const {
    for (const auto& row : store->index().recordings()) {
      if (row->title() == title) return row;
    }
    return nullptr;
  }

  // Lists the entry names in the order the directory yields them, unsorted. The iterator throws if
  // the recordings directory does not exist.
  std::vector<std::string> recordingFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(recordingsDirectory())) names.push_back(entry.path().filename());
    return names;
  }

  platform::QtClock realClock;
  platform::testing::TemporaryDirectory models;
  platform::testing::TemporaryDirectory sources;
  // Shared by publishing and the pipeline; it notes the finishing steps they ask for, such as
  // automatic summaries.
  testing::RecordingFinishingSteps steps;
  std::unique_ptr<RecorderPublishing> publishing;
  std::unique_ptr<FinishingPipeline> pipeline;
  std::unique_ptr<RecordingFileTranscription> files;
  std::vector<std::string> labelled;
};

TEST_F(RecordingImportTest, AWavAndAMovieBecomeTranscribedRecordingsAndAFileWithoutSpeechIsSkipped) {
  const fs::path wav = sources.path() / "talk.wav";
  const fs::path movie = sources.path() / "call.mp4";
  const fs::path quiet = sources.path() / "quiet.wav";
  // The clip lasts 6 s and sounds while the time modulo 2 is between 0.6 and 1.4: at 0.6 to 1.4,
  // 2.6 to 3.4 and 4.6 to 5.4 s. Those three bursts are the three segments expected below.
  ASSERT_TRUE(ffmpeg(kBursts, wav));
  // The same bursts as the AAC track of a film with a black picture, so the import has to pick the
  // sound out of a file that also holds video.
  ASSERT_TRUE(ffmpeg(std::string("-f lavfi -i color=c=black:s=32x32:d=6 ") + kBursts + " -shortest -c:v mpeg4 -c:a aac",
                     movie));
  ASSERT_TRUE(ffmpeg("-f lavfi -i anullsrc=r=48000:cl=mono -t 3", quiet));

  files->importAudioFiles({wav, movie, quiet});
  // Both halves are needed. With no transcribing hold alone, the wait could end before the work
  // began; with three rows alone, it could end while the last file is still being transcribed. On
  // a timeout the recorder's last error is printed.
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return store->index().recordings().size() == 3 && recorder->busy().ids(HoldKind::transcribing).empty(); },
      std::chrono::seconds(120)))
      << recorder->lastError().value_or("");
  EXPECT_FALSE(recorder->lastError());

  for (const char* title : {"talk", "call"}) {
    SCOPED_TRACE(title);
    const auto row = titled(title);
    ASSERT_TRUE(row);
    EXPECT_EQ(store->index().statusOfRecording(row->id()), RecordingStatus::transcribed);
    const auto transcript = readTranscriptFile(row->id());
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->segments.size(), 3u);
    for (const auto& segment : transcript->segments) {
      EXPECT_EQ(segment.channel, TranscriptChannel::mixed);
      EXPECT_NE(segment.text.find("音"), std::string::npos);
    }
  }
  // A file without speech still becomes a recording: it stays at recorded, its meta says skipped,
  // and no transcript file is written.
  const auto silent = titled("quiet");
  ASSERT_TRUE(silent);
  EXPECT_EQ(store->index().statusOfRecording(silent->id()), RecordingStatus::recorded);
  EXPECT_EQ(readRecordingMeta(silent->id())->transcriptionOutcome, std::optional<std::string>("skipped"));
  EXPECT_FALSE(fs::exists(recordingFileURL(silent->id(), recording_files::kTranscript)));
  // Neither labelling nor an automatic summary was asked for, and this holds for the two
  // transcribed imports as well as the silent one.
  EXPECT_TRUE(labelled.empty());
  EXPECT_TRUE(steps.autoSummarized.empty());
}

// An import asked for while the launch's repair still runs makes its folder only once the repair
// has ended: the repair removes a folder with no track and no record as one an earlier run left.
TEST_F(RecordingImportTest, AnImportAskedForDuringTheLaunchRepairMakesItsFolderOnceTheRepairHasEnded) {
  const fs::path wav = sources.path() / "talk.wav";
  ASSERT_TRUE(ffmpeg(kBursts, wav));
  platform::Completion repaired;
  auto dependencies = testing::fileTranscriptionOver(*store, *recorder, surroundings, *pipeline);
  // Gives the completion to wait for while the repair runs, and nothing once it has ended. The
  // lambda's copy and the test's own variable share one state, so completing the latter ends the
  // wait.
  dependencies.launchRepairUnderWay = [repaired]() -> std::optional<platform::Completion> {
    if (repaired.isComplete()) return std::nullopt;
    return repaired;
  };
  // Replaces the importer from SetUp, which was built without this hook; the hook has to be set
  // before the dependencies are moved in.
  files = std::make_unique<RecordingFileTranscription>(std::move(dependencies));

  files->importAudioFiles({wav});
  // Expects the wait to run out: no folder may appear during the half second in which the repair
  // is still open.
  EXPECT_FALSE(platform::testing::waitUntil([&] { return !recordingFolders().empty(); }, std::chrono::milliseconds(500)));
  repaired.complete();
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return titled("talk") && recorder->busy().ids(HoldKind::transcribing).empty(); }, std::chrono::seconds(120)))
      << recorder->lastError().value_or("");
  EXPECT_EQ(store->index().statusOfRecording(titled("talk")->id()), RecordingStatus::transcribed);
}

TEST_F(RecordingImportTest, AFileThatIsNotMediaGivesTheImportMessageAndLeavesNoFolder) {
  const fs::path silentMovie = sources.path() / "slides.mp4";
  // A sound movie file with a picture but no audio track, so it fails for another reason than the
  // text file below.
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=black:s=32x32:d=0.5 -c:v mpeg4", silentMovie));
  const fs::path text = sources.path() / "notes.mp3";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // import reads it.
  std::ofstream(text) << "just some text, not audio";
  const auto before = recordingFolders();

  files->importAudioFiles({silentMovie});
  ASSERT_TRUE(platform::testing::waitUntil([&] { return recorder->lastError().has_value(); }));
  EXPECT_EQ(*recorder->lastError(), "音声ファイルを取り込めませんでした: 音声トラックが見つかりません");

  // Without clearing the first message, the next wait would end at once and the check would read
  // the old error.
  recorder->setLastError(std::nullopt);
  files->importAudioFiles({text});
  ASSERT_TRUE(platform::testing::waitUntil([&] { return recorder->lastError().has_value(); }));
  // Importing the same file directly gives the reason to expect after the common prefix, so the
  // test does not spell out the importer's wording.
  const auto direct = AudioFileImporter::importFile(text, realClock);
  ASSERT_FALSE(direct);
  EXPECT_EQ(*recorder->lastError(), "音声ファイルを取り込めませんでした: " + direct.error().localizedDescription());
  EXPECT_EQ(recordingFolders(), before);
  EXPECT_TRUE(store->index().recordings().empty());
}

// The TDT set made from a checkpoint in its makers' format, as an install makes it, with the
// makers' own greedy decode of the clip beside it.
class NemoImportTest : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    environment.clock = &realClock;
    makeRecorder();
    const fs::path staging = models.path() / "parakeet-ja.staging-1";
    fs::create_directories(staging);
    fs::copy_file(fs::path(OSTREL_NEMO_FIXTURES) / "tdt" / "tiny.nemo", staging / "parakeet-tdt_ctc-0.6b-ja.nemo");
    // Runs the "tdt" preparation on the staging folder and blocks until it ends. A failure stops
    // SetUp here with its error, and googletest then leaves the test body out.
    auto prepared = platform::testing::awaitTask(
        makeModelPreparations(realClock, platform::ThreadPool::background()).at("tdt")(staging, {"tdt-ja", "tdt", {"ja"}}, {}, {}));
    ASSERT_TRUE(prepared) << prepared.error();
    const fs::path folder = models.path() / "parakeet-ja";
    // The prepared folder takes its final name before the manifest is built and the stamp written,
    // so both are made for the place the inventory looks in.
    fs::rename(staging, folder);
    surroundings.provisioner = testing::installedSpeechModels(installJapaneseSet(models.path(), folder));
    publishing = std::make_unique<RecorderPublishing>(testing::publishingOver(*store, *recorder, surroundings, steps));
    pipeline = std::make_unique<FinishingPipeline>(testing::finishingOver(
        *store, *recorder, *publishing, steps, [](std::string, double) -> QCoro::Task<void> { co_return; }));
    files = std::make_unique<RecordingFileTranscription>(
        testing::fileTranscriptionOver(*store, *recorder, surroundings, *pipeline));
  }

  void TearDown() override {
    files.reset();
    pipeline.reset();
    publishing.reset();
    RecorderTest::TearDown();
  }

  platform::QtClock realClock;
  platform::testing::TemporaryDirectory models;
  testing::RecordingFinishingSteps steps;
  std::unique_ptr<RecorderPublishing> publishing;
  std::unique_ptr<FinishingPipeline> pipeline;
  std::unique_ptr<RecordingFileTranscription> files;
};

// An import of the clip the makers' decode was run on gives its text, character for character.
TEST_F(NemoImportTest, AnImportOfTheReferenceClipGivesTheMakersText) {
  const fs::path fixtures = fs::path(OSTREL_NEMO_FIXTURES);
  std::ifstream stream(fixtures / "tdt" / "reference.json");
  const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  const auto reference = platform::json::parseDocument(text);
  ASSERT_TRUE(reference);
  const std::string expected = (*reference)["greedy_batch"]["text"].get<std::string>();
  // An empty reference would also match an import that heard nothing, so the comparison at the end
  // would prove little.
  ASSERT_FALSE(expected.empty());

  files->importAudioFiles({fixtures / (*reference)["clip"].get<std::string>()});
  ASSERT_TRUE(platform::testing::waitUntil(
      [&] { return store->index().recordings().size() == 1 && recorder->busy().ids(HoldKind::transcribing).empty(); },
      std::chrono::seconds(120)))
      << recorder->lastError().value_or("");
  EXPECT_FALSE(recorder->lastError());
  const auto row = store->index().recordings().front();
  EXPECT_EQ(store->index().statusOfRecording(row->id()), RecordingStatus::transcribed);
  const auto transcript = readTranscriptFile(row->id());
  ASSERT_TRUE(transcript);
  std::string spoken;
  // The segments are joined with nothing between them, so the check depends on the characters and
  // not on where the text was split; any spaces have to come from the segments themselves.
  for (const auto& segment : transcript->segments) spoken += segment.text;
  EXPECT_EQ(spoken, expected);
}

}  // namespace
}  // namespace ostrel
