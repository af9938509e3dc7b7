/*
 * Checks where recordings lie on disk, how their folders are created and listed, and what is
 * measured in them or written to them. The fixture supplies home.path(), and appBaseDirectory()
 * lies below it unless a test installs another base. Most functions take a recording id and work
 * out the path themselves, so the tests place files through the same path functions. The size
 * tests add up the blocks reported by the system and compare the sum with
 * allocatedSizeOfDirectory; DeepChain builds the hardest tree for them.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "library/model/storage_usage.h"
#include "library/tests/library_test_support.h"
#include "platform/fs/atomic_file.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using testing::LibraryFolderTest;

class StorageLocationsTest : public LibraryFolderTest {};

const std::string kStorageLocationsID = "20250601-093007-AB12";

TEST_F(StorageLocationsTest, BaseFolderLiesInTheDataHomeAndIsCreatedWithItsFolders) {
  EXPECT_EQ(appBaseDirectory(), home.path() / "OstrelRecorder");
  // Asking for the path creates nothing; that is left to ensureStorageDirectories.
  EXPECT_FALSE(stdfs::exists(appBaseDirectory()));
  ensureStorageDirectories();
  // The second call shows that folders which already exist are no error.
  ensureStorageDirectories();
  EXPECT_TRUE(stdfs::is_directory(home.path() / "OstrelRecorder" / "recordings"));
  EXPECT_TRUE(stdfs::is_directory(home.path() / "OstrelRecorder" / "activity"));
}

TEST_F(StorageLocationsTest, TestConfigurationVariableInstallsAFreshTemporaryBaseOnce) {
  {
    // With the variable unset the call must change nothing, so the base stays in the data home.
    platform::testing::ScopedEnv unset("XCTestConfigurationFilePath", nullptr);
    configureTestBaseDirectoryIfNeeded();
    EXPECT_EQ(appBaseDirectory(), home.path() / "OstrelRecorder");
  }
  platform::testing::TemporaryDirectory temp;
  // Declared after temp, so it goes out of scope first and TMPDIR is dealt with before the folder
  // it names is.
  platform::testing::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  platform::testing::ScopedEnv set("XCTestConfigurationFilePath", "");
  configureTestBaseDirectoryIfNeeded();
  const stdfs::path base = appBaseDirectory();
  // A second call must keep the installed base. A new one would cut off whatever was stored under
  // the first.
  configureTestBaseDirectoryIfNeeded();
  EXPECT_EQ(appBaseDirectory(), base);
  EXPECT_EQ(base.parent_path(), temp.path());
  EXPECT_TRUE(base.filename().string().starts_with("OstrelRecorderTests-"));
  // The prefix has 20 characters, so the whole name has 56. The last 36 have to differ between
  // calls, as the final check of this test shows.
  EXPECT_EQ(base.filename().string().size(), std::string("OstrelRecorderTests-").size() + 36);
  EXPECT_TRUE(stdfs::is_directory(base));
  EXPECT_EQ(recordingFolderURL(kStorageLocationsID), base / "recordings" / kStorageLocationsID);
  // The override holds across calls, so it is taken back here rather than left in place for later
  // code.
  resetBaseDirectoryOverrideForTesting();
  EXPECT_NE(makeTestBaseDirectory(), makeTestBaseDirectory());
}

TEST_F(StorageLocationsTest, CreatingAnExistingRecordingFolderKeepsItsContent) {
  auto folder = createRecordingFolder(kStorageLocationsID);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, appBaseDirectory() / "recordings" / kStorageLocationsID);
  writeText(*folder / "meta.json", "{}");
  // Creating the folder again must succeed and must not empty it, or the metadata just written
  // would be lost.
  ASSERT_TRUE(createRecordingFolder(kStorageLocationsID));
  EXPECT_EQ(readText(*folder / "meta.json"), "{}");
  // A plain file stands where the parent folder would have to be, so creation must report failure.
  writeText(appBaseDirectory() / "recordings" / "plain", "x");
  EXPECT_FALSE(createRecordingFolder("plain/inner"));
}

TEST_F(StorageLocationsTest, ListingKeepsVisibleFoldersOnly) {
  // No recordings folder exists yet, and that gives an empty list rather than an error.
  EXPECT_TRUE(listRecordingFolderURLs().empty());
  const stdfs::path recordings = appBaseDirectory() / "recordings";
  stdfs::create_directories(recordings / kStorageLocationsID);
  stdfs::create_directories(recordings / ".hidden");
  writeText(recordings / "notes.txt", "x");
  // The link leads to a folder that is listed already. Following it would show the same recording
  // twice.
  stdfs::create_symlink(recordings / kStorageLocationsID, recordings / "link");
  EXPECT_EQ(listRecordingFolderURLs(), std::vector<stdfs::path>{recordings / kStorageLocationsID});
}

TEST_F(StorageLocationsTest, AudioArtifactsAreTheTenAudioFilesInOrder) {
  std::vector<std::string> names;
  for (const stdfs::path& url : audioArtifactURLs(kStorageLocationsID)) {
    EXPECT_EQ(url.parent_path(), recordingFolderURL(kStorageLocationsID));
    names.push_back(url.filename().string());
  }
  // The order counts, with mic before speaker in each pair. No file was created in this test, so
  // the list is computed from the id and does not tell which files exist.
  EXPECT_EQ(names, (std::vector<std::string>{"mic.m4a", "speaker.m4a", "mic.peaks.json", "speaker.peaks.json",
                                             "mic.trimtmp.m4a", "speaker.trimtmp.m4a", "mic.mergetmp.m4a",
                                             "speaker.mergetmp.m4a", "mic.transcodetmp.m4a",
                                             "speaker.transcodetmp.m4a"}));
  EXPECT_EQ(speakerAudioURL(kStorageLocationsID), recordingFolderURL(kStorageLocationsID) / "speaker.m4a");
}

TEST_F(StorageLocationsTest, AnyOfTheFourJournalsIsPending) {
  EXPECT_FALSE(hasPendingCommitJournal(kStorageLocationsID));
  for (const char* name : {"postmerge.commit.json", "transcode.commit.json", "merge.commit.json", "trim.commit.json"}) {
    // Clearing the folder removes the journal of the previous round, so each name has to count on
    // its own.
    stdfs::remove_all(recordingFolderURL(kStorageLocationsID));
    writeText(recordingFolderURL(kStorageLocationsID) / name, "{}");
    EXPECT_TRUE(hasPendingCommitJournal(kStorageLocationsID)) << name;
  }
}

TEST_F(StorageLocationsTest, LatestArtifactDateIsTheNewestOfTheFiveFiles) {
  EXPECT_FALSE(latestArtifactModificationDate(kStorageLocationsID));
  const stdfs::path folder = recordingFolderURL(kStorageLocationsID);
  writeText(folder / "meta.json", "{}");
  // The quarter second has an exact binary form, so the comparison also shows that fractions of a
  // second are kept.
  ASSERT_TRUE(platform::fs::AtomicFile::setModificationTime(folder / "meta.json", 1'700'000'000.25));
  ASSERT_TRUE(latestArtifactModificationDate(kStorageLocationsID));
  EXPECT_DOUBLE_EQ(latestArtifactModificationDate(kStorageLocationsID)->unixSeconds(), 1'700'000'000.25);

  writeText(folder / "mic.m4a", "a");
  ASSERT_TRUE(platform::fs::AtomicFile::setModificationTime(folder / "mic.m4a", 1'600'000'000));
  writeText(folder / "summary.json", "{}");
  ASSERT_TRUE(platform::fs::AtomicFile::setModificationTime(folder / "summary.json", 1'800'000'000));
  // speakers.json gets the newest time of all, yet the result stays at summary.json's
  // 1'800'000'000, because this file is not one of the five that count. The older mic.m4a does not
  // lower the result either.
  writeText(folder / "speakers.json", "{}");
  ASSERT_TRUE(platform::fs::AtomicFile::setModificationTime(folder / "speakers.json", 1'900'000'000));
  EXPECT_DOUBLE_EQ(latestArtifactModificationDate(kStorageLocationsID)->unixSeconds(), 1'800'000'000);
}

// What the library reads of its files' attributes (the audio's size, a pending journal, the
// latest change, the recordings' sizes) comes from the recording's own folder: one that is a
// link is measured as holding nothing, whatever lies where it leads.
TEST_F(StorageLocationsTest, AttributesAndSizesAreNeverReadThroughALinkedRecordingFolder) {
  const stdfs::path outside = home.path() / "outside";
  writeText(outside / "mic.m4a", std::string(20000, 'm'));
  writeText(outside / "meta.json", "{}");
  writeText(outside / "trim.commit.json", "{}");
  ensureStorageDirectories();
  stdfs::create_directory_symlink(outside, recordingFolderURL(kStorageLocationsID));
  // This recording holds an audio file and a journal like those behind the link, but in a real
  // folder. It shows that the zero and empty results come from the link and not from the files.
  const std::string own = "20250601-093008-AB13";
  writeText(recordingFileURL(own, "mic.m4a"), std::string(20000, 'm'));
  writeText(recordingFileURL(own, "trim.commit.json"), "{}");

  EXPECT_EQ(StorageUsage::audioBytes(kStorageLocationsID), 0);
  EXPECT_FALSE(hasPendingCommitJournal(kStorageLocationsID));
  EXPECT_EQ(latestArtifactModificationDate(kStorageLocationsID), std::nullopt);
  EXPECT_GT(StorageUsage::audioBytes(own), 0);
  EXPECT_TRUE(hasPendingCommitJournal(own));
  EXPECT_TRUE(latestArtifactModificationDate(own));
  const StorageUsage usage = StorageUsage::measure();
  EXPECT_EQ(usage.recordingCount, 1);
  EXPECT_EQ(usage.totalBytes, allocatedSizeOfDirectory(recordingFolderURL(own)));
}

TEST_F(StorageLocationsTest, AllocatedSizeCountsHiddenAndNestedFiles) {
  EXPECT_EQ(allocatedSizeOfDirectory(home.path() / "missing"), 0);
  const stdfs::path folder = home.path() / "tree";
  writeText(folder / "a.bin", std::string(10000, 'a'));
  writeText(folder / ".hidden", std::string(5000, 'b'));
  writeText(folder / "sub" / "deeper" / "c.bin", std::string(3000, 'c'));
  long long expected = 0;
  for (const char* name : {"a.bin", ".hidden", "sub/deeper/c.bin"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
    // st_blocks counts units of 512 bytes, so this is the space taken on disk and not the length.
    // With 4096-byte blocks the three files take 12288 + 8192 + 4096 = 24576 bytes for 18000 bytes
    // of content. The folders' own blocks are left out.
    expected += static_cast<long long>(st.st_blocks) * 512;
  }
  EXPECT_GT(expected, 0);
  EXPECT_EQ(allocatedSizeOfDirectory(folder), expected);
}

// A chain of folders whose full path is longer than the system accepts, built and removed
// relative to each level.
class DeepChain {
 public:
  // Each step names one folder relative to the open parent, so the system's limit on path length
  // does not apply. The parent is closed as soon as the child is open, which keeps one descriptor
  // at a time. If a step fails, bottomBytes stays 0, and the test checks for that before it
  // measures.
  DeepChain(const stdfs::path& root, int levels) : root_(root), levels_(levels) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels_ && fd >= 0; ++i) {
      ::mkdirat(fd, name().c_str(), 0755);
      // The result of mkdirat is not looked at, since a folder that could not be made shows up
      // here as a negative descriptor and ends the loop.
      const int next = ::openat(fd, name().c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) return;
    const int file = ::openat(fd, "bottom.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string bytes(20000, 'd');
    // The size is taken only after a complete write, so a short one also leaves bottomBytes at 0.
    if (file >= 0 && ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
      struct stat st {};
      if (::fstat(file, &st) == 0) bottomBytes = static_cast<long long>(st.st_blocks) * 512;
    }
    if (file >= 0) ::close(file);
    ::close(fd);
  }
  ~DeepChain() { removeBelow(::open(root_.c_str(), O_RDONLY | O_DIRECTORY), 0); }

  long long bottomBytes = 0;

 private:
  static std::string name() { return std::string(200, 'n'); }
  // Takes over fd and closes it. A folder can be removed only when empty, so the recursion goes
  // down first and unlinks each child on the way back. Every level keeps its descriptor open
  // meanwhile: 25 levels need 26 at the bottom.
  void removeBelow(int fd, int level) {
    if (fd < 0) return;
    if (level == levels_) {
      ::unlinkat(fd, "bottom.bin", 0);
    } else {
      removeBelow(::openat(fd, name().c_str(), O_RDONLY | O_DIRECTORY), level + 1);
      ::unlinkat(fd, name().c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }

  stdfs::path root_;
  int levels_;
};

TEST_F(StorageLocationsTest, AllocatedSizeGoesOnPastWhatItCannotReadAndBelowTheLongestPath) {
  const stdfs::path folder = home.path() / "tree";
  writeText(folder / "a.bin", std::string(10000, 'a'));
  writeText(folder / "z" / "z.bin", std::string(7000, 'z'));
  // The link's target does not exist. It must neither add to the sum nor end the walk.
  stdfs::create_symlink("/nowhere", folder / "dangling");
  struct stat st {};
  long long expected = 0;
  for (const char* name : {"a.bin", "z/z.bin"}) {
    ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
    expected += static_cast<long long>(st.st_blocks) * 512;
  }
  // 25 names of 200 characters with their separators make 5025 characters below the root, more
  // than Linux's 4096 for one path. The chain is a local, so it is taken down before the fixture
  // is destroyed.
  const DeepChain chain(folder, 25);
  ASSERT_GT(chain.bottomBytes, 0);
  EXPECT_EQ(allocatedSizeOfDirectory(folder), expected + chain.bottomBytes);
}

// The writers need nothing but toJson, so a bare tree can stand for a transcript or a summary.
struct FakeRecord {
  platform::json::Json tree;
  platform::json::Json toJson() const { return tree; }
};

TEST_F(StorageLocationsTest, TranscriptIsCompactAndSummaryIndentedBothSorted) {
  const FakeRecord record{{{"zeta", 1}, {"alpha", "a/b"}, {"mid", {{"y", true}, {"b", false}}}}};
  // Without the recording's folder the write fails; it does not create the folder.
  EXPECT_FALSE(writeTranscriptFile(record, kStorageLocationsID));
  ASSERT_TRUE(createRecordingFolder(kStorageLocationsID));
  ASSERT_TRUE(writeTranscriptFile(record, kStorageLocationsID));
  ASSERT_TRUE(writeSummaryFile(record, kStorageLocationsID));
  // The keys go in as zeta, alpha, mid and come out sorted, in the nested object too. The slash is
  // written with a backslash before it.
  EXPECT_EQ(readText(recordingFolderURL(kStorageLocationsID) / "transcript.json"),
            R"({"alpha":"a\/b","mid":{"b":false,"y":true},"zeta":1})");
  const std::string summary = readText(recordingFolderURL(kStorageLocationsID) / "summary.json");
  EXPECT_NE(summary.find("\n  \"alpha\" : \"a\\/b\""), std::string::npos) << summary;
  EXPECT_LT(summary.find("\"alpha\""), summary.find("\"zeta\""));
  // The folder exists by now and an earlier summary was written to it, so the NaN is what fails
  // here. The error kind must say encoding.
  const FakeRecord bad{{{"x", std::nan("")}}};
  auto failed = writeSummaryFile(bad, kStorageLocationsID);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, LibraryFileError::Kind::encoding);
}

}  // namespace
}  // namespace ostrel
