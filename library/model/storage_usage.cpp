/*
 * Turns the folder measurements into usage figures: allocated bytes and a folder count for all
 * recordings, or the allocated bytes of one recording's two audio tracks.
 */
#include "library/model/storage_usage.h"

#include "library/model/storage_locations.h"

namespace ostrel {

StorageUsage StorageUsage::measure() {
  const RecordingFoldersSize folders = allocatedSizeOfRecordingFolders();
  return {folders.bytes, folders.count};
}

std::int64_t StorageUsage::audioBytes(const std::string& id) {
  std::int64_t total = 0;
  for (const auto& info : recordingFileInfos(id, {recording_files::kMic, recording_files::kSpeaker})) {
    total += static_cast<std::int64_t>(info.allocatedSize);
  }
  return total;
}

}  // namespace ostrel
