/*
 * Joins timed embeddings with their cluster assignments by position and turns them into two forms:
 * payload records, which can be written to a JSON file, and the public chunk embeddings with
 * speaker labels. The two paths treat lists of unequal length differently. The payload path keeps
 * each embedding and marks the unassigned ones, while the public path gives up and returns
 * nothing. Payloads can also be decoded again, stopping at the first bad member.
 */
#include "vantrel/diarization/embedding_export.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vantrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::OrderedJson;

// The double whose shortest text is the float's own, so 0.1f is written as 0.1.
double floatAsWritten(float value) {
  // The buffer is large enough for the shortest text of any float. Widening 0.1f directly would
  // give about 0.10000000149, so the text is parsed again as a double. The result starts as the
  // plain widened value and keeps it if parsing fails.
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  double result = value;
  std::from_chars(text, end, result);
  return result;
}

// Integers are accepted as well as decimals, and the first element that is not a number fails the
// whole array.
template <typename T>
platform::Result<std::vector<T>, DecodingError> numbers(const Json& object, const std::string& key) {
  auto member = object.find(key);
  if (member == object.end()) return platform::fail(DecodingError{"missing key \"" + key + "\""});
  if (!member->is_array()) return platform::fail(DecodingError{"\"" + key + "\" is not an array"});
  std::vector<T> values;
  for (const auto& item : *member) {
    if (!item.is_number()) return platform::fail(DecodingError{"\"" + key + "\" holds a non-number"});
    values.push_back(static_cast<T>(item.get<double>()));
  }
  return values;
}

}  // namespace

// OrderedJson keeps insertion order, so the order of the assignments below is the order of the
// keys in the exported text.
OrderedJson ExportPayload::toJson() const {
  OrderedJson embedding = OrderedJson::array();
  for (float v : embedding256) embedding.push_back(floatAsWritten(v));
  OrderedJson object;
  object["chunkIndex"] = chunkIndex;
  object["speakerIndex"] = speakerIndex;
  object["startFrame"] = startFrame;
  object["endFrame"] = endFrame;
  object["startTime"] = startTime;
  object["endTime"] = endTime;
  object["embedding256"] = std::move(embedding);
  object["rho128"] = rho128;
  object["cluster"] = cluster;
  return object;
}

platform::Result<ExportPayload, DecodingError> ExportPayload::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(DecodingError{"ExportPayload is not an object"});
  platform::json::ObjectReader reader(json, "ExportPayload");
  ExportPayload payload;
  // The integer members are read before the times, so input lacking both "startTime" and "cluster"
  // reports "cluster". The two loops are separate because the field pointers differ in type.
  for (auto [key, field] : {std::pair{"chunkIndex", &payload.chunkIndex}, {"speakerIndex", &payload.speakerIndex},
                            {"startFrame", &payload.startFrame}, {"endFrame", &payload.endFrame},
                            {"cluster", &payload.cluster}}) {
    auto value = reader.integer(key);
    if (!value) return platform::fail(value.error());
    *field = *value;
  }
  for (auto [key, field] : {std::pair{"startTime", &payload.startTime}, {"endTime", &payload.endTime}}) {
    auto value = reader.number(key);
    if (!value) return platform::fail(value.error());
    *field = *value;
  }
  auto embedding = numbers<float>(json, "embedding256");
  if (!embedding) return platform::fail(embedding.error());
  auto rho = numbers<double>(json, "rho128");
  if (!rho) return platform::fail(rho.error());
  payload.embedding256 = std::move(*embedding);
  payload.rho128 = std::move(*rho);
  return payload;
}

std::vector<ExportPayload> exportPayloads(const std::vector<TimedEmbedding>& embeddings,
                                          const std::vector<int64_t>& assignments) {
  std::vector<ExportPayload> payloads;
  payloads.reserve(embeddings.size());
  for (size_t i = 0; i < embeddings.size(); ++i) {
    const auto& e = embeddings[i];
    // With three embeddings and two assignments, the third payload gets cluster -1. Assignments
    // beyond the last embedding are ignored.
    payloads.push_back({e.chunkIndex, e.speakerIndex, e.startFrame, e.endFrame, e.startTime, e.endTime,
                        e.embedding256, e.rho128, i < assignments.size() ? assignments[i] : -1});
  }
  return payloads;
}

platform::Result<void, DiarizationFailure> exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                                 const std::vector<int64_t>& assignments,
                                                                 const std::string& path, const AppLogger& logger) {
  const auto payloads = exportPayloads(embeddings, assignments);
  OrderedJson array = OrderedJson::array();
  for (const auto& payload : payloads) array.push_back(payload.toJson());
  // Encoding is finished before the file is opened, so an encoding error leaves an existing file
  // at the path untouched. Keys stay unsorted to preserve the order set by toJson.
  auto text = platform::json::JsonWriter({.sortKeys = false, .pretty = false, .escapeSlash = true}).write(array);
  if (!text) return platform::fail(DiarizationFailure(ForeignError{"JSON", text.error().message}));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(text->data(), static_cast<std::streamsize>(text->size()));
  // Closed explicitly because buffered bytes may reach the file only now; a failure here sets the
  // stream state tested below, whereas the destructor would hide it.
  if (file) file.close();
  if (!file) {
    return platform::fail(DiarizationFailure(ForeignError{"FileSystem", path + ": " + std::strerror(errno)}));
  }
  logger.info("Exported " + std::to_string(payloads.size()) + " embeddings to " + path);
  return {};
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                       const std::vector<int64_t>& assignments,
                                                       const AppLogger& logger) {
  // Embeddings and labels are matched by index alone, so with unequal lengths there is no telling
  // which label belongs to which embedding.
  if (embeddings.size() != assignments.size()) {
    logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(embeddings.size()) +
                   ") != assignments.count (" + std::to_string(assignments.size()) +
                   "); chunkEmbeddings will be empty");
    return {};
  }
  std::vector<ChunkEmbedding> chunks;
  chunks.reserve(embeddings.size());
  for (size_t i = 0; i < embeddings.size(); ++i) {
    const auto& e = embeddings[i];
    // Cluster numbers start at 0 and labels at 1, so cluster 0 becomes "S1" and cluster 2 becomes
    // "S3".
    chunks.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime,
                      e.embedding256, e.rho128});
  }
  return chunks;
}

}  // namespace vantrel
