/*
 * Checks that a recording's transcript has the expected outer shape and hands back its partial
 * flag.
 */
#include "library/model/sidecar_reads.h"

#include <nlohmann/json.hpp>

#include "library/model/json_file.h"
#include "library/model/storage_locations.h"
#include "library/model/transcript.h"
#include "platform/json/json_reading.h"

namespace ostrel {

std::optional<TranscriptHeader> readTranscriptHeader(const std::string& id) {
  const auto object = readJSONObjectFile(recordingFileURL(id, recording_files::kTranscript), unboundedRecordingFileAccess());
  if (!object) return std::nullopt;
  const platform::json::ObjectReader reader(*object, "Transcript");
  const auto partial = reader.boolean(transcript_keys::kPartial);
  const platform::json::Json* segments = reader.member(transcript_keys::kSegments);
  // The version, locale and start time are read just to prove their types; their values are
  // dropped. Segments must be an array, but its elements are not looked at, so a malformed segment
  // still passes.
  if (!reader.integer(transcript_keys::kVersion) || !reader.string(transcript_keys::kLocale) ||
      !reader.number(transcript_keys::kStartedAtSeconds) || !partial || segments == nullptr || !segments->is_array()) {
    return std::nullopt;
  }
  return TranscriptHeader{*partial};
}

}  // namespace ostrel
