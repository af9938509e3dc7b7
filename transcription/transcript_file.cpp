/*
 * Loads a recording's transcript by reading its bytes and then decoding them; a failure of either
 * step gives the same empty result, so the caller cannot tell which one failed.
 */
#include "transcription/transcript_file.h"

#include "library/model/storage_locations.h"
#include "platform/fs/atomic_file.h"

namespace ostrel {

std::optional<Transcript> readTranscriptFile(const std::string& recordingID) {
  auto bytes = platform::fs::AtomicFile::read(recordingFileURL(recordingID, recording_files::kTranscript),
                                             unboundedRecordingFileAccess());
  if (!bytes) return std::nullopt;
  auto transcript = Transcript::decode(*bytes);
  if (!transcript) return std::nullopt;
  return std::move(transcript).value();
}

}  // namespace ostrel
