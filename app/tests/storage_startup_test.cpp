/*
 * Launches the real recorder against a temporary data home and inspects what it leaves on disk and
 * in its output. Each test prepares the folder first, then runs the program until it has started
 * or settled, and only then looks at files, so every assertion sees the state after the process
 * has ended. The cases are an empty home, a damaged index with and without its side files, and
 * links that lead out of the data folder. Failures print the recorder's output, or the spool line
 * concerned.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/recorder_launch.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "platform/media/audio_file_settings.h"
#include "platform/media/testing/media_test_support.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/testing/support/untouched_folder.h"

namespace {

namespace stdfs = std::filesystem;

using ostrel::testing::RecorderRun;

// The start line is logged once the index is open.
RecorderRun runUntilTerminated(const stdfs::path& dataHome) {
  // Redirecting this variable makes the recorder place its `OstrelRecorder` folder in the
  // temporary directory instead of the user's own data.
  return ostrel::testing::launchRecorderUntilStarted({{"XDG_DATA_HOME", dataHome.string()}});
}

TEST(StorageStartup, CreatesTheBaseFoldersAndTheIndexThenQuitsOnSigterm) {
  platform::testing::TemporaryDirectory home;
  const RecorderRun run = runUntilTerminated(home.path());
  // The exit status tells a normal end from a crash; the exit code means something only after a
  // normal end.
  EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const stdfs::path base = home.path() / "OstrelRecorder";
  EXPECT_TRUE(stdfs::is_directory(base / "recordings"));
  EXPECT_TRUE(stdfs::is_directory(base / "activity"));
  EXPECT_TRUE(stdfs::is_regular_file(base / "index.store"));
}

TEST(StorageStartup, AnUnreadableIndexIsMovedAsideAndRecreated) {
  platform::testing::TemporaryDirectory home;
  const stdfs::path base = home.path() / "OstrelRecorder";
  stdfs::create_directories(base);
  // The bytes are not a valid store. The temporary stream is destroyed at the end of the
  // statement, so they are flushed before the recorder starts.
  std::ofstream(base / "index.store", std::ios::binary) << std::string(4096, 'x');
  const RecorderRun run = runUntilTerminated(home.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Only the main file existed, so exactly one backup is expected; a second would mean that the
  // recreated index had been moved aside too.
  int backups = 0;
  for (const auto& entry : stdfs::directory_iterator(base)) {
    if (entry.path().filename().string().starts_with("index.store.bak-")) ++backups;
  }
  EXPECT_EQ(backups, 1);
  EXPECT_TRUE(stdfs::is_regular_file(base / "index.store"));
}

TEST(StorageStartup, AMovedAsideIndexIsReportedOnceWithItsBackups) {
  platform::testing::TemporaryDirectory home;
  const stdfs::path base = home.path() / "OstrelRecorder";
  stdfs::create_directories(base);
  // Random bytes damage the store and both of its side files, so that all three have to be moved.
  std::ifstream random("/dev/urandom", std::ios::binary);
  for (const char* name : {"index.store", "index.store-wal", "index.store-shm"}) {
    std::string bytes(8192, '\0');
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(base / name, std::ios::binary) << bytes;
  }
  const RecorderRun run = runUntilTerminated(home.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;

  std::ifstream spool(base / "telemetry" / "pending.jsonl", std::ios::binary);
  const auto lines = ostrel::splitTelemetrySpoolLines(std::string((std::istreambuf_iterator<char>(spool)), {}));
  // Three files were moved, but they make one event and not one each.
  ASSERT_EQ(lines.size(), 1u) << run.output;
  auto event = ostrel::decodeTelemetryEvent(lines[0]);
  ASSERT_TRUE(event) << lines[0];
  EXPECT_EQ(event->type, "store-recovered");
  EXPECT_EQ(event->payload.at("backupCount"), 3);
  const auto* backups = event->payload.at("backups").asArray();
  ASSERT_TRUE(backups && backups->size() == 3u) << lines[0];
  // The store itself comes first in the list, and one of the side files follows; the check accepts
  // either of them in second place.
  EXPECT_TRUE(backups->at(0).asString()->starts_with("index.store.bak-")) << lines[0];
  EXPECT_TRUE(backups->at(1).asString()->ends_with("-shm") || backups->at(1).asString()->ends_with("-wal"));
  // The event lists bare file names, so they are joined to the base folder before looking for
  // them.
  for (const auto& name : *backups) EXPECT_TRUE(stdfs::exists(base / *name.asString())) << *name.asString();
  const auto* failure = event->payload.at("failure").asString();
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
  // The recovery concerns no single meeting, recording or extension, so those fields stay empty.
  EXPECT_FALSE(event->meetingCode || event->recordingId || event->extVersion);
}

// A whole recording: its record, both tracks, a transcript and a summary.
void writeRecording(const stdfs::path& folder) {
  stdfs::create_directories(folder);
  // The id in the record is the folder's name, so the two agree for any folder passed in.
  const std::string id = folder.filename().string();
  std::ofstream(folder / "meta.json")
      << R"({"createdAt":"2025-06-01T00:00:00Z","duration":1,"id":")" << id << R"(","status":"summarized","title":"外"})";
  for (const char* track : {"mic.m4a", "speaker.m4a"}) {
    platform::media::testing::writeFile(folder / track, platform::media::AudioFileSettings::alac(8000, 1, 16),
                                        platform::media::testing::sine(8000, 1, 8000));
  }
  std::ofstream(folder / "transcript.json") << R"({"locale":"ja-JP","partial":false,"segments":[],"startedAtSeconds":0,"version":1})";
  std::ofstream(folder / "summary.json") << R"({"markdown":"外の要約"})";
}

// Links in the data folder lead out of it: at launch the recorder opens nothing through them
// (a linked recordings folder, a linked recording folder, a linked record, track, transcript
// or summary), and what they lead to keeps every byte.
TEST(StorageStartup, NothingOutsideTheDataFolderIsOpenedThroughALinkAtLaunch) {
  // Each round gets its own home and its own outside folder, because the two layouts cannot share
  // one `recordings` path: it is either a link or a real folder.
  for (const bool linkedRecordings : {true, false}) {
    SCOPED_TRACE(linkedRecordings ? "a linked recordings folder" : "links inside the recordings folder");
    platform::testing::TemporaryDirectory home;
    platform::testing::TemporaryDirectory elsewhere;
    platform::testing::UntouchedFolder outside(elsewhere.path() / "outside");
    const stdfs::path outsideRecording = outside.root() / "20250601-090001-TEST";
    writeRecording(outsideRecording);
    const stdfs::path recordings = home.path() / "OstrelRecorder" / "recordings";
    // Tells the launcher when the launch work under test is done. It receives the output so far,
    // and each layout supplies its own sign.
    std::function<bool(const std::string&)> settled;
    if (linkedRecordings) {
      stdfs::create_directories(recordings.parent_path());
      stdfs::create_directory_symlink(outside.root(), recordings);
      // A linked recordings folder is refused as a whole, and the log line saying so is the sign
      // to wait for.
      settled = [](const std::string& output) {
        return output.find("the recordings folder is a link") != std::string::npos;
      };
    } else {
      stdfs::create_directories(recordings);
      // The first of four cases: the recording folder itself is a link. The other three are real
      // folders with linked files inside.
      stdfs::create_directory_symlink(outsideRecording, recordings / "20250601-090001-TEST");
      const stdfs::path linkedRecord = recordings / "20250601-090002-TEST";
      writeRecording(linkedRecord);
      // A symlink cannot be created over an existing name, so the real file goes first.
      stdfs::remove(linkedRecord / "meta.json");
      stdfs::create_symlink(outsideRecording / "meta.json", linkedRecord / "meta.json");
      const stdfs::path linkedFiles = recordings / "20250601-090003-TEST";
      writeRecording(linkedFiles);
      for (const char* name : {"mic.m4a", "speaker.m4a", "transcript.json", "summary.json"}) {
        stdfs::remove(linkedFiles / name);
        stdfs::create_symlink(outsideRecording / name, linkedFiles / name);
      }
      // Only one track is linked here; the other files are real, so a check that looked at the
      // first track alone would miss it.
      const stdfs::path linkedSpeaker = recordings / "20250601-090004-TEST";
      writeRecording(linkedSpeaker);
      stdfs::remove(linkedSpeaker / "speaker.m4a");
      stdfs::create_symlink(outsideRecording / "speaker.m4a", linkedSpeaker / "speaker.m4a");
      // The repair has read every folder once it keeps the linked record aside.
      settled = [linkedRecord](const std::string&) {
        std::error_code ignored;
        return stdfs::is_symlink(linkedRecord / "meta.json.unreadable", ignored);
      };
    }
    // Sealed only after the outside recording is written and the links are made, so that the
    // test's own work does not count as a touch.
    outside.seal();

    const RecorderRun run = ostrel::testing::launchRecorderUntilSettled({{"XDG_DATA_HOME", home.path().string()}}, settled);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Asked again after the run: a recorder that ended before reaching the links would also leave
    // the outside folder untouched, and must not pass.
    EXPECT_TRUE(settled(run.output)) << run.output;
    EXPECT_EQ(outside.touches(), std::vector<std::string>{});
    EXPECT_EQ(outside.contents(), outside.sealedContents());
  }
}

}  // namespace
