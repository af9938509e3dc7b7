#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"
#include "vantrel/diarization/diarization_failure.h"
#include "vantrel/diarization/diarization_result.h"
#include "vantrel/diarization/offline_diarization_error.h"
#include "vantrel/diarization/stage_records.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// One exported timed embedding with the cluster it was assigned to.
struct ExportPayload {
  int64_t chunkIndex = 0;
  int64_t speakerIndex = 0;
  int64_t startFrame = 0;
  int64_t endFrame = 0;
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
  std::vector<double> rho128;
  // -1 when the embedding has no assignment.
  int64_t cluster = -1;

  platform::json::OrderedJson toJson() const;
  static platform::Result<ExportPayload, platform::json::DecodingError> fromJson(const platform::json::Json& json);
  bool operator==(const ExportPayload&) const = default;
};

std::vector<ExportPayload> exportPayloads(const std::vector<TimedEmbedding>& embeddings,
                                          const std::vector<int64_t>& assignments);

// Writes the payloads as one compact JSON array to `path`, replacing any file there.
// Encoding and writing errors come back as themselves (JSON and FileSystem errors).
platform::Result<void, DiarizationFailure> exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                                 const std::vector<int64_t>& assignments,
                                                                 const std::string& path, const AppLogger& logger);

// Empty, with a warning, when the two lists differ in length.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                       const std::vector<int64_t>& assignments,
                                                       const AppLogger& logger);

}  // namespace vantrel
