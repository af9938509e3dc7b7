#include "library/model/storage_locations.h"

#include <cstdlib>
#include <mutex>

#include "library/model/recording_id.h"
#include "platform/core/standard_paths.h"
#include "platform/crypto/random.h"
#include "platform/fs/file_info.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

struct Override {
  std::mutex mutex;
  std::optional<stdfs::path> path;
};

Override& baseOverride() {
  static Override instance;
  return instance;
}

}  // namespace

stdfs::path appBaseDirectory() {
  {
    Override& o = baseOverride();
    std::lock_guard lock(o.mutex);
    if (o.path) return *o.path;
  }
  return platform::StandardPaths::applicationSupport() / "OstrelRecorder";
}

void configureTestBaseDirectoryIfNeeded() {
  Override& o = baseOverride();
  std::lock_guard lock(o.mutex);
  if (o.path) return;
  if (std::getenv("XCTestConfigurationFilePath") == nullptr) return;
  o.path = makeTestBaseDirectory();
}

stdfs::path makeTestBaseDirectory() {
  stdfs::path folder = platform::StandardPaths::temporary() / ("OstrelRecorderTests-" + platform::crypto::randomUUIDString());
  std::error_code ignored;
  stdfs::create_directories(folder, ignored);
  return folder;
}

void resetBaseDirectoryOverrideForTesting() {
  Override& o = baseOverride();
  std::lock_guard lock(o.mutex);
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

stdfs::path recordingFolderURL(const std::string& id) { return recordingsDirectory() / id; }

stdfs::path recordingFileURL(const std::string& id, const std::string& name) { return recordingFolderURL(id) / name; }

stdfs::path speakerAudioURL(const std::string& id) { return recordingFileURL(id, recording_files::kSpeaker); }

platform::Result<stdfs::path, platform::fs::FsError> createRecordingFolder(const std::string& id) {
  stdfs::path folder = recordingFolderURL(id);
  std::error_code error;
  stdfs::create_directories(folder, error);
  if (error) return platform::fail(platform::fs::FsError::fromErrno(error.value(), "cannot create folder", folder.string()));
  return folder;
}

std::vector<stdfs::path> listRecordingFolderURLs() {
  std::vector<stdfs::path> folders;
  std::error_code error;
  stdfs::directory_iterator it(recordingsDirectory(), error);
  if (error) return folders;
  for (; it != stdfs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const stdfs::path& entry = it->path();
    if (entry.filename().string().starts_with(".")) continue;
    auto info = platform::fs::FileInfo::of(entry);
    if (info && info->isDirectory) folders.push_back(entry);
  }
  return folders;
}

std::vector<stdfs::path> audioArtifactURLs(const std::string& id) {
  using namespace recording_files;
  std::vector<stdfs::path> urls;
  for (const char* name : {kMic, kSpeaker, kMicPeaks, kSpeakerPeaks, kMicTrimTemp, kSpeakerTrimTemp, kMicMergeTemp,
                           kSpeakerMergeTemp, kMicTranscodeTemp, kSpeakerTranscodeTemp}) {
    urls.push_back(recordingFileURL(id, name));
  }
  return urls;
}

bool hasPendingCommitJournal(const std::string& id) {
  using namespace recording_files;
  for (const char* name : {kTrimJournal, kMergeJournal, kTranscodeJournal, kPostMergeJournal}) {
    std::error_code ignored;
    if (stdfs::exists(recordingFileURL(id, name), ignored)) return true;
  }
  return false;
}

std::optional<platform::Date> latestArtifactModificationDate(const std::string& id) {
  using namespace recording_files;
  std::optional<platform::Date> latest;
  for (const char* name : {kMic, kSpeaker, kTranscript, kSummary, kMeta}) {
    auto info = platform::fs::FileInfo::of(recordingFileURL(id, name));
    if (!info || !info->exists) continue;
    auto date = platform::Date::fromUnixSeconds(info->modificationTime);
    if (!latest || date > *latest) latest = date;
  }
  return latest;
}

std::int64_t allocatedSizeOfDirectory(const stdfs::path& folder) {
  std::error_code error;
  stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied, error);
  if (error) return 0;
  std::int64_t total = 0;
  for (; it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    auto info = platform::fs::FileInfo::of(it->path());
    if (!info || !info->isRegularFile) continue;
    total += static_cast<std::int64_t>(info->allocatedSize);
  }
  return total;
}

}  // namespace ostrel
