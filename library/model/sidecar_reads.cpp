#include "library/model/sidecar_reads.h"

#include "library/model/storage_locations.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"

namespace ostrel {

namespace {

std::optional<platform::json::Json> readObject(const std::string& id, const char* name) {
  auto bytes = platform::fs::AtomicFile::read(recordingFileURL(id, name));
  if (!bytes) return std::nullopt;
  auto document = platform::json::parseDocument(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  return std::move(document).value();
}

}  // namespace

std::optional<TranscriptHeader> readTranscriptHeader(const std::string& id) {
  const auto object = readObject(id, recording_files::kTranscript);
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

std::optional<std::string> readSummaryMarkdown(const std::string& id) {
  const auto object = readObject(id, recording_files::kSummary);
  if (!object) return std::nullopt;
  auto markdown = platform::json::ObjectReader(*object, "RecordingSummary").string("markdown");
  if (!markdown) return std::nullopt;
  return std::move(markdown).value();
}

}  // namespace ostrel
