#include "library/model/storage_usage.h"

#include "library/model/storage_locations.h"
#include "platform/fs/file_info.h"

namespace ostrel {

StorageUsage StorageUsage::measure() {
  StorageUsage usage;
  for (const auto& folder : listRecordingFolderURLs()) {
    usage.totalBytes += allocatedSizeOfDirectory(folder);
    ++usage.recordingCount;
  }
  return usage;
}

std::int64_t StorageUsage::audioBytes(const std::string& id) {
  std::int64_t total = 0;
  for (const char* name : {recording_files::kMic, recording_files::kSpeaker}) {
    auto info = platform::fs::FileInfo::of(recordingFileURL(id, name));
    if (info) total += static_cast<std::int64_t>(info->allocatedSize);
  }
  return total;
}

}  // namespace ostrel
