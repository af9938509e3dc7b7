#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_descriptor.h"
#include "platform/fs/file_info.h"
#include "platform/fs/fs_error.h"

namespace ostrel {

namespace recording_files {
inline constexpr const char* kRecordingsFolder = "recordings";
inline constexpr const char* kActivityFolder = "activity";
inline constexpr const char* kIndexStore = "index.store";
inline constexpr const char* kMic = "mic.m4a";
inline constexpr const char* kSpeaker = "speaker.m4a";
inline constexpr const char* kMeta = "meta.json";
inline constexpr const char* kTranscript = "transcript.json";
inline constexpr const char* kSummary = "summary.json";
inline constexpr const char* kSpeakers = "speakers.json";
inline constexpr const char* kSpeakerEdits = "speaker-edits.json";
inline constexpr const char* kMicPeaks = "mic.peaks.json";
inline constexpr const char* kSpeakerPeaks = "speaker.peaks.json";
inline constexpr const char* kTrimJournal = "trim.commit.json";
inline constexpr const char* kMergeJournal = "merge.commit.json";
inline constexpr const char* kTranscodeJournal = "transcode.commit.json";
inline constexpr const char* kPostMergeJournal = "postmerge.commit.json";
// An import's, from before its conversion until its record is written: a folder holding it and
// no record is an import the next launch converts again.
inline constexpr const char* kImportJournal = "import.commit.json";
inline constexpr const char* kMicTrimTemp = "mic.trimtmp.m4a";
inline constexpr const char* kSpeakerTrimTemp = "speaker.trimtmp.m4a";
inline constexpr const char* kMicMergeTemp = "mic.mergetmp.m4a";
inline constexpr const char* kSpeakerMergeTemp = "speaker.mergetmp.m4a";
inline constexpr const char* kTranscriptMergeTemp = "transcript.mergetmp.json";
inline constexpr const char* kMicTranscodeTemp = "mic.transcodetmp.m4a";
inline constexpr const char* kSpeakerTranscodeTemp = "speaker.transcodetmp.m4a";
// The launch repair's re-export of a microphone track a crash left without a length.
inline constexpr const char* kMicRemuxTemp = "mic.remuxtmp.m4a";
}  // namespace recording_files

// The base folder: OstrelRecorder in the XDG data home, unless an override is installed.
std::filesystem::path appBaseDirectory();
// Installs a fresh temporary base folder once when XCTestConfigurationFilePath is set.
void configureTestBaseDirectoryIfNeeded();
std::filesystem::path makeTestBaseDirectory();
// Only for tests that exercise the override itself.
void resetBaseDirectoryOverrideForTesting();

// Creates the base folder, recordings and activity; errors are dropped.
void ensureStorageDirectories();

std::filesystem::path recordingsDirectory();
// BASE/models: one folder per model set, and what their installs keep beside them.
std::filesystem::path modelsDirectory();
// BASE/recordings/ID; callers holding an identifier from outside check isValidRecordingID.
std::filesystem::path recordingFolderURL(const std::string& id);
std::filesystem::path recordingFileURL(const std::string& id, const std::string& name);
std::filesystem::path speakerAudioURL(const std::string& id);

// The largest record a recording's folder holds (meta.json, summary.json, speakers.json,
// the journals, the peaks): far above any real one, so that a file beyond it is taken for
// unreadable rather than read whole. transcript.json grows with the meeting and has none.
inline constexpr std::size_t kMaxRecordBytes = 4 * 1024 * 1024;
// How the library reaches a recording's files: from the base folder's descriptor, never
// through a link below it (the recordings folder, the recording's folder or the file), so
// that nothing leads it out of its data folder; a record no larger than kMaxRecordBytes.
platform::fs::AtomicFile::Access recordFileAccess();
// The same for a file without a bound (transcript.json, the audio tracks).
platform::fs::AtomicFile::Access unboundedRecordingFileAccess();
// The same guard for what is read by descriptor (tracks, folders to list): `path` below the
// base folder opened with open(2)'s `flags`. Empty with errno set when it cannot be: ELOOP
// at a link, EXDEV for a path outside the base folder.
platform::fs::FileDescriptor openInBaseDirectory(const std::filesystem::path& path, int flags);

platform::Result<std::filesystem::path, platform::fs::FsError> createRecordingFolder(const std::string& id);
std::vector<std::filesystem::path> listRecordingFolderURLs();
std::vector<std::filesystem::path> audioArtifactURLs(const std::string& id);
// The attributes of files of a recording, one per name in their order (as lstat tells them),
// read from its folder opened through the guard: none exists when the folder cannot be opened.
std::vector<platform::fs::FileInfo> recordingFileInfos(const std::string& id, std::initializer_list<const char*> names);
bool hasPendingCommitJournal(const std::string& id);
std::optional<platform::Date> latestArtifactModificationDate(const std::string& id);
std::int64_t allocatedSizeOfDirectory(const std::filesystem::path& folder);
// The recording folders that listRecordingFolderURLs lists, and their allocated bytes, each
// measured from the recordings folder's descriptor so that no link leads the walk out.
struct RecordingFoldersSize {
  std::int64_t bytes = 0;
  std::int64_t count = 0;
};
RecordingFoldersSize allocatedSizeOfRecordingFolders();

}  // namespace ostrel
