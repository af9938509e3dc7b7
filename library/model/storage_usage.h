#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// Disk space taken by the recordings.
struct StorageUsage {
  std::int64_t totalBytes = 0;
  std::int64_t recordingCount = 0;

  bool operator==(const StorageUsage&) const = default;

  // Walks every recording folder; blocking, so callers run it off the main thread.
  static StorageUsage measure();
  // Allocated bytes of the recording's two tracks; a missing or unreadable file counts 0.
  static std::int64_t audioBytes(const std::string& id);
};

}  // namespace ostrel
