#include "library/model/sidecar_reads.h"

#include <nlohmann/json.hpp>

#include "library/model/json_file.h"
#include "library/model/storage_locations.h"
#include "platform/json/json_reading.h"

namespace ostrel {

std::optional<TranscriptHeader> readTranscriptHeader(const std::string& id) {
  const auto object = readJSONObjectFile(recordingFileURL(id, recording_files::kTranscript), unboundedRecordingFileAccess());
  if (!object) return std::nullopt;
  const platform::json::ObjectReader reader(*object, "Transcript");
  const auto partial = reader.boolean("partial");
  const platform::json::Json* segments = reader.member("segments");
  if (!reader.integer("version") || !reader.string("locale") || !reader.number("startedAtSeconds") || !partial ||
      segments == nullptr || !segments->is_array()) {
    return std::nullopt;
  }
  return TranscriptHeader{*partial};
}

}  // namespace ostrel
