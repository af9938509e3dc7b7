/*
 * Works out where the recorder's data lives, creates its folders, and lists, inspects and measures
 * the recordings in them. The recording and model paths are derived from appBaseDirectory on each
 * call, so an override installed for tests applies to later calls without any cached path to
 * refresh. Listing and measuring share one walk over the recordings folder, which hands out a
 * descriptor and a name for each entry. Reads that fail give empty or zero results, while
 * createRecordingFolder reports its error.
 */
#include "library/model/storage_locations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "library/model/recording_id.h"
#include "platform/core/standard_paths.h"
#include "platform/crypto/random.h"
#include "platform/fs/confined_open.h"
#include "platform/fs/file_info.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

// The mutex guards `path`; an empty `path` means the standard location is used.
struct Override {
  std::mutex mutex;
  std::optional<stdfs::path> path;
};

// A function-local static is built on first use, so it is ready even for a call made during static
// initialisation.
Override& baseOverride() {
  static Override instance;
  return instance;
}

// Sums the allocated bytes of the regular files below an open folder (the descriptor is
// taken over). Entries are opened relative to their folder, so depth is not bounded by the
// longest path the system accepts; an entry that cannot be read counts 0 and the walk goes on.
std::int64_t allocatedSizeBelow(int folderFd) {
  // On success the stream owns the descriptor and closedir closes it; on failure ownership stays
  // here, hence the explicit close.
  DIR* dir = ::fdopendir(folderFd);
  if (dir == nullptr) {
    ::close(folderFd);
    return 0;
  }
  std::int64_t total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // The entry itself is examined, not its target, so a link is neither a regular file nor a
    // folder here and adds nothing.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) {
      // st_blocks counts units of 512 bytes: 8 blocks give 4096, even for a file of 10 bytes. A
      // sparse file counts only what is allocated to it.
      total += static_cast<std::int64_t>(info.st_blocks) * 512;
    } else if (S_ISDIR(info.st_mode)) {
      // O_NOFOLLOW also covers an entry replaced by a link since fstatat. Each level of nesting
      // keeps one descriptor open until its subtree is done.
      const int sub = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) total += allocatedSizeBelow(sub);
    }
  }
  ::closedir(dir);
  return total;
}

// Calls `visit` with the recordings folder's descriptor and the name of each folder in it, in
// the file system's order: hidden entries, links and anything but a folder left out, as is an
// entry whose metadata cannot be read. Nothing when the recordings folder cannot be opened
// (as when it is a link).
template <typename Visit>
void eachRecordingFolder(const Visit& visit) {
  platform::fs::FileDescriptor opened = openInBaseDirectory(recordingsDirectory(), O_RDONLY | O_DIRECTORY);
  if (!opened) return;
  DIR* dir = ::fdopendir(opened.get());
  if (dir == nullptr) return;
  // Ownership passes to the stream only once fdopendir has succeeded. Releasing earlier would leak
  // the descriptor on failure; not releasing would close it twice.
  opened.release();
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with('.')) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The descriptor still belongs to the stream, so `visit` may open entries relative to it but
    // must not close it or keep it.
    if (S_ISDIR(info.st_mode)) visit(::dirfd(dir), entry->d_name);
  }
  ::closedir(dir);
}

}  // namespace

stdfs::path appBaseDirectory() {
  {
    Override& o = baseOverride();
    std::lock_guard lock(o.mutex);
    // The path is copied while the lock is held, so a reset on another thread cannot change it
    // during the copy.
    if (o.path) return *o.path;
  }
  return platform::StandardPaths::applicationSupport() / "OstrelRecorder";
}

void configureTestBaseDirectoryIfNeeded() {
  Override& o = baseOverride();
  std::lock_guard lock(o.mutex);
  // An installed override stays, so repeated calls keep the same folder instead of moving the data
  // to a new one.
  if (o.path) return;
  if (std::getenv("XCTestConfigurationFilePath") == nullptr) return;
  // Runs with the mutex held. makeTestBaseDirectory does not take it; a call to appBaseDirectory
  // from here would lock the same non-recursive mutex twice.
  o.path = makeTestBaseDirectory();
}

stdfs::path makeTestBaseDirectory() {
  stdfs::path folder = platform::StandardPaths::temporary() / ("OstrelRecorderTests-" + platform::crypto::randomUUIDString());
  std::error_code ignored;
  // The path is returned even when the folder could not be created; the random part of its name
  // keeps test runs apart.
  stdfs::create_directories(folder, ignored);
  return folder;
}

void resetBaseDirectoryOverrideForTesting() {
  Override& o = baseOverride();
  std::lock_guard lock(o.mutex);
  // Only the setting is dropped; the temporary folder stays on disk.
  o.path.reset();
}

void ensureStorageDirectories() {
  const stdfs::path base = appBaseDirectory();
  for (const stdfs::path& folder : {base, base / recording_files::kRecordingsFolder, base / recording_files::kActivityFolder}) {
    std::error_code ignored;
    stdfs::create_directories(folder, ignored);
  }
}

stdfs::path recordingsDirectory() { return appBaseDirectory() / recording_files::kRecordingsFolder; }

stdfs::path modelsDirectory() { return appBaseDirectory() / "models"; }

stdfs::path recordingFolderURL(const std::string& id) { return recordingsDirectory() / id; }

stdfs::path recordingFileURL(const std::string& id, const std::string& name) { return recordingFolderURL(id) / name; }

stdfs::path speakerAudioURL(const std::string& id) { return recordingFileURL(id, recording_files::kSpeaker); }

platform::fs::AtomicFile::Access recordFileAccess() {
  // `within` is worked out on each call, so an access value kept across a change of override still
  // points to the old base.
  return {.followLinks = false, .within = appBaseDirectory(), .maxBytes = kMaxRecordBytes};
}

platform::fs::AtomicFile::Access unboundedRecordingFileAccess() {
  return {.followLinks = false, .within = appBaseDirectory()};
}

platform::fs::FileDescriptor openInBaseDirectory(const stdfs::path& path, int flags) {
  return platform::fs::openConfined(appBaseDirectory(), path, flags);
}

// Makes the folder level by level, each from its parent's descriptor. A folder that already exists
// counts as success, so a repeated call returns the same path.
platform::Result<stdfs::path, platform::fs::FsError> createRecordingFolder(const std::string& id) {
  stdfs::path folder = recordingFolderURL(id);
  const auto failed = [&](int error) {
    return platform::fail(platform::fs::FsError::fromErrno(error, "cannot create folder", folder.string()));
  };
  // The base folder may be reached through links; below it every folder is made and opened
  // without one, so that a linked recordings folder gets no recording of ours.
  std::error_code error;
  stdfs::create_directories(appBaseDirectory(), error);
  if (error) return failed(error.value());
  const platform::fs::FileDescriptor base = openInBaseDirectory(appBaseDirectory(), O_RDONLY | O_DIRECTORY);
  if (!base) return failed(errno);
  // EEXIST says only that the name is taken, perhaps by a file or a link; the open that follows
  // settles whether it is a folder.
  if (::mkdirat(base.get(), recording_files::kRecordingsFolder, 0755) != 0 && errno != EEXIST) return failed(errno);
  const platform::fs::FileDescriptor recordings =
      platform::fs::openConfinedAt(base.get(), recording_files::kRecordingsFolder, O_RDONLY | O_DIRECTORY);
  if (!recordings) return failed(errno);
  if (::mkdirat(recordings.get(), id.c_str(), 0755) != 0 && errno != EEXIST) return failed(errno);
  // The descriptor is closed at once: this open only confirms that the name is a real folder.
  if (!platform::fs::openConfinedAt(recordings.get(), id, O_RDONLY | O_DIRECTORY)) return failed(errno);
  return folder;
}

std::vector<stdfs::path> listRecordingFolderURLs() {
  std::vector<stdfs::path> folders;
  const stdfs::path root = recordingsDirectory();
  eachRecordingFolder([&](int, const char* name) { folders.push_back(root / name); });
  return folders;
}

std::vector<stdfs::path> audioArtifactURLs(const std::string& id) {
  using namespace recording_files;
  std::vector<stdfs::path> urls;
  // The paths are built from names alone, so a listed file need not exist. Journals and the
  // transcript are not among them.
  for (const char* name : {kMic, kSpeaker, kMicPeaks, kSpeakerPeaks, kMicTrimTemp, kSpeakerTrimTemp, kMicMergeTemp,
                           kSpeakerMergeTemp, kMicTranscodeTemp, kSpeakerTranscodeTemp}) {
    urls.push_back(recordingFileURL(id, name));
  }
  return urls;
}

std::vector<platform::fs::FileInfo> recordingFileInfos(const std::string& id, std::initializer_list<const char*> names) {
  // Sized up front so that each result keeps the position of its name; an entry that cannot be
  // read leaves its default value in place.
  std::vector<platform::fs::FileInfo> infos(names.size());
  const platform::fs::FileDescriptor folder = openInBaseDirectory(recordingFolderURL(id), O_RDONLY | O_DIRECTORY);
  if (!folder) return infos;
  std::size_t index = 0;
  for (const char* name : names) {
    if (auto info = platform::fs::FileInfo::at(folder.get(), name)) infos[index] = *info;
    ++index;
  }
  return infos;
}

bool hasPendingCommitJournal(const std::string& id) {
  using namespace recording_files;
  // Presence alone counts; the journals are not read. The import journal is not one of those
  // checked.
  for (const auto& info : recordingFileInfos(id, {kTrimJournal, kMergeJournal, kTranscodeJournal, kPostMergeJournal})) {
    if (info.exists) return true;
  }
  return false;
}

std::optional<platform::Date> latestArtifactModificationDate(const std::string& id) {
  using namespace recording_files;
  std::optional<platform::Date> latest;
  for (const auto& info : recordingFileInfos(id, {kMic, kSpeaker, kTranscript, kSummary, kMeta})) {
    if (!info.exists) continue;
    auto date = platform::Date::fromUnixSeconds(info.modificationTime);
    // The first existing file sets the date and later ones replace it only when newer; with no
    // existing file the result stays empty.
    if (!latest || date > *latest) latest = date;
  }
  return latest;
}

std::int64_t allocatedSizeOfDirectory(const stdfs::path& folder) {
  // A folder that is a link holds nothing of this one.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  return allocatedSizeBelow(fd);
}

RecordingFoldersSize allocatedSizeOfRecordingFolders() {
  RecordingFoldersSize size;
  eachRecordingFolder([&](int recordings, const char* name) {
    const int folder = ::openat(recordings, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) size.bytes += allocatedSizeBelow(folder);
    // Counted even when the folder could not be opened, so the count agrees with the listing while
    // the bytes may fall short.
    ++size.count;
  });
  return size;
}

}  // namespace ostrel
