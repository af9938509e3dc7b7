/*
 * Writes a recording's files in two steps: a tree is encoded to bytes, then the bytes replace the
 * file atomically. Callers with encoded bytes enter at the second step.
 */
#include "library/model/sidecar_writers.h"

#include "library/model/storage_locations.h"
#include "platform/fs/atomic_file.h"

namespace ostrel {

platform::Result<void, LibraryFileError> writeRecordingFile(const platform::json::Json& tree, const std::string& id,
                                                            const std::string& name,
                                                            platform::json::WriteOptions options) {
  // Encoding finishes before the file is touched, so a tree that cannot be encoded leaves the
  // existing file as it was.
  auto bytes = platform::json::JsonWriter(options).write(tree);
  if (!bytes) return platform::fail(LibraryFileError::encoding(bytes.error().message));
  return writeRecordingBytes(*bytes, id, name);
}

platform::Result<void, LibraryFileError> writeRecordingBytes(const std::string& bytes, const std::string& id,
                                                             const std::string& name) {
  auto written = platform::fs::AtomicFile::write(recordingFileURL(id, name), bytes, unboundedRecordingFileAccess());
  if (!written) return platform::fail(LibraryFileError::write(std::move(written).error()));
  return {};
}

}  // namespace ostrel
