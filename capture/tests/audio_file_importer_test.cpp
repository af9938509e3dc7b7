/*
 * Converts media generated with the ffmpeg command through the importer and checks the recording
 * folder, the journal and the errors. Imports go to the program's recordings directory, not to the
 * temporary one, so tests remove the folders that succeed and compare the rest with the listing
 * taken in SetUp(). An import writes its journal and then mic.m4a; resumeImport() later needs just
 * the recording id, because the journal names the source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "capture/tools/audio_file_importer.h"
#include "capture_test_support.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_id.h"
#include "library/model/storage_locations.h"
#include "platform/clock/manual_clock.h"
#include "platform/media/audio_file_reader.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

class AudioFileImporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp() also keeps the test body from running, so before_ is not needed when it
    // was never filled.
    if (!testing::run("ffmpeg -version")) GTEST_SKIP() << "needs the ffmpeg command";
    ensureStorageDirectories();
    // Taken after the directories exist; folders already there are part of the baseline and do not
    // count as new.
    before_ = testing::fileNames(recordingsDirectory());
  }
  // The path is put in single quotes for the shell, so name may contain spaces but no single
  // quote. EXPECT_TRUE is used because a fatal assertion cannot return from a function with a
  // result; a failed command is reported and the path is returned all the same.
  stdfs::path make(const std::string& name, const std::string& ffmpegArguments) {
    const stdfs::path path = dir_.path() / name;
    EXPECT_TRUE(testing::run("ffmpeg -y -loglevel error " + ffmpegArguments + " '" + path.string() + "'"));
    return path;
  }
  void expectNoNewFolder() { EXPECT_EQ(testing::fileNames(recordingsDirectory()), before_); }

  platform::testing::TemporaryDirectory dir_;
  platform::ManualClock clock_;
  std::vector<std::string> before_;
};

TEST_F(AudioFileImporterTest, AudioFileKeepsRateAndChannels) {
  const auto source = make("team.sync.wav", "-f lavfi -i sine=frequency=440:duration=1.5:sample_rate=44100 -ac 2");
  auto imported = AudioFileImporter::importFile(source, clock_);
  ASSERT_TRUE(imported) << imported.error().localizedDescription();
  // Only the last extension is removed, so the dot inside the name survives.
  EXPECT_EQ(imported->title, "team.sync");
  EXPECT_NEAR(imported->duration, 1.5, 1e-6);
  // The first 8 characters of the id are the local date of the clock that was passed in, not of
  // the system clock.
  EXPECT_EQ(imported->id.substr(0, 8), formatLocalTimestamp(clock_.date()).substr(0, 8));
  const stdfs::path folder = recordingFolderURL(imported->id);
  // The journal stays until the caller has written the recording's record.
  EXPECT_EQ(testing::fileNames(folder), (std::vector<std::string>{"import.commit.json", "mic.m4a"}));
  EXPECT_EQ(readImportJournal(imported->id)->source, source.string());
  auto reader = platform::media::AudioFileReader::open(folder / "mic.m4a");
  ASSERT_TRUE(reader);
  // The WAV source is stored as ALAC, with its own rate and channel count kept.
  EXPECT_EQ((*reader)->fileFormat().codec, "alac");
  EXPECT_EQ((*reader)->fileFormat().sampleRate, 44100);
  EXPECT_EQ((*reader)->fileFormat().channelCount, 2u);
  stdfs::remove_all(folder);
}

TEST_F(AudioFileImporterTest, MovieGivesItsAudioTrack) {
  const auto movie = make("call.mp4",
                          "-f lavfi -i color=c=black:s=32x32:d=1 -f lavfi -i sine=frequency=300:duration=1:sample_rate=48000 "
                          "-shortest -c:v mpeg4 -c:a aac");
  auto imported = AudioFileImporter::importFile(movie, clock_);
  ASSERT_TRUE(imported) << imported.error().localizedDescription();
  EXPECT_EQ(imported->title, "call");
  // AAC codes audio in blocks of 1024 frames, about 0.021 s at 48000 Hz, so the track need not end
  // exactly at 1 s.
  EXPECT_NEAR(imported->duration, 1.0, 0.05);
  stdfs::remove_all(recordingFolderURL(imported->id));
}

TEST_F(AudioFileImporterTest, FailuresGiveTheirMessageAndLeaveNoFolder) {
  const auto silentMovie = make("silent.mp4", "-f lavfi -i color=c=black:s=32x32:d=0.5 -c:v mpeg4");
  const stdfs::path empty = dir_.path() / "empty.m4a";
  { std::FILE* f = std::fopen(empty.c_str(), "w"); std::fclose(f); }
  const stdfs::path notAudio = dir_.path() / "notes.mp3";
  { std::FILE* f = std::fopen(notAudio.c_str(), "w"); std::fputs("just some text, not audio", f); std::fclose(f); }

  struct Case {
    stdfs::path source;
    // Empty when the failure comes from the media layer; that case is checked by its message and
    // its technical text instead.
    std::optional<ImportError> error;
    const char* message;
  };
  const Case cases[] = {
      {silentMovie, ImportError::noAudioTrack, "音声トラックが見つかりません"},
      {empty, ImportError::emptyOutput, "音声を取り出せませんでした"},
      // The media layer's failure reads in Japanese; its own text and the path stay in the log.
      {notAudio, std::nullopt, "音声ファイルを開けませんでした"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    auto imported = AudioFileImporter::importFile(c.source, clock_);
    ASSERT_FALSE(imported);
    if (c.error) { EXPECT_TRUE(imported.error().is(*c.error)); }
    EXPECT_EQ(imported.error().localizedDescription(), c.message);
    // The user's message leaves the path out, so the technical description has to carry it.
    if (!c.error) { EXPECT_NE(imported.error().technicalDescription().find(c.source.string()), std::string::npos); }
    // Checked after each source, so a leftover folder is reported under the case that made it.
    expectNoNewFolder();
  }
}

// An import given up on (the program ends) stops, an audio file or a movie alike, and leaves
// only its journal, for the next launch to convert the file again.
TEST_F(AudioFileImporterTest, AnImportGivenUpOnLeavesOnlyItsJournal) {
  const auto audio = make("long.wav", "-f lavfi -i sine=frequency=440:duration=5:sample_rate=48000");
  const auto movie = make("call.mp4",
                          "-f lavfi -i color=c=black:s=32x32:d=1 -f lavfi -i sine=frequency=300:duration=1:sample_rate=48000 "
                          "-shortest -c:v mpeg4 -c:a aac");
  platform::CancellationSource giving;
  // Cancelled before the import starts, so the result does not depend on how fast the conversion
  // runs.
  giving.cancel();
  for (const auto& source : {audio, movie}) {
    SCOPED_TRACE(source.string());
    auto imported = AudioFileImporter::importFile(source, clock_, giving.token());
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().is(ImportError::cancelled));
    std::vector<std::string> added;
    for (const std::string& name : testing::fileNames(recordingsDirectory())) {
      // The id of a failed import is not returned, so the new folder is found as the name that
      // before_ lacks.
      if (std::find(before_.begin(), before_.end(), name) == before_.end()) added.push_back(name);
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(testing::fileNames(recordingFolderURL(added[0])), (std::vector<std::string>{"import.commit.json"}));
    // The journal has to name the source, or a later launch could not convert it again.
    EXPECT_EQ(readImportJournal(added[0])->source, source.string());
    // Removed inside the loop, so the next source again finds one added folder.
    stdfs::remove_all(recordingFolderURL(added[0]));
  }
}

// A conversion cut off (its track half written, no record) is made again in its own folder from
// the file its journal names, as the first would have made it; a file no longer there, or a
// journal that does not read, takes the folder away with the reason.
TEST_F(AudioFileImporterTest, ACutImportIsConvertedAgainFromItsFileOrGoesWhenTheFileIsGone) {
  const auto audio = make("週次 定例.wav", "-f lavfi -i sine=frequency=440:duration=2:sample_rate=48000");
  const auto first = AudioFileImporter::importFile(audio, clock_);
  ASSERT_TRUE(first) << first.error().localizedDescription();
  const std::string id = first->id;
  // What a kill leaves: the journal and a track cut short.
  stdfs::resize_file(recordingFileURL(id, recording_files::kMic), 600);
  const auto again = AudioFileImporter::resumeImport(id);
  ASSERT_TRUE(again) << again.error().localizedDescription();
  EXPECT_EQ(again->id, id);
  EXPECT_EQ(again->title, "週次 定例");
  // No clock is passed to resumeImport(), so the time has to come from the first import and not
  // from the moment of resuming.
  EXPECT_EQ(again->createdAt, first->createdAt);
  EXPECT_NEAR(again->duration, 2.0, 1e-6);
  EXPECT_EQ(testing::fileNames(recordingFolderURL(id)), (std::vector<std::string>{"import.commit.json", "mic.m4a"}));

  stdfs::remove(audio);
  const auto gone = AudioFileImporter::resumeImport(id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ImportError::sourceGone));
  EXPECT_EQ(gone.error().localizedDescription(), "前回の終了で中断された取り込みの元のファイルが見つかりません");
  expectNoNewFolder();

  // The failed resume above took the folder away, so it is made again to hold a journal that is
  // cut off in the middle of its JSON.
  stdfs::create_directories(recordingFolderURL(id));
  std::FILE* garbled = std::fopen(recordingFileURL(id, recording_files::kImportJournal).c_str(), "w");
  std::fputs("{\"source\": 3", garbled);
  std::fclose(garbled);
  EXPECT_FALSE(AudioFileImporter::resumeImport(id));
  expectNoNewFolder();
}

}  // namespace
}  // namespace ostrel
