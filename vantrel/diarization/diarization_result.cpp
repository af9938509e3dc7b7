/*
 * Builds the value types a diarization returns and converts the stage timings and chunk embeddings
 * to and from JSON. Decoding goes member by member and returns at the first failure, so a caller
 * gets a whole value or one DecodingError. Scalars are read through an ObjectReader, vectors
 * through a local template that checks the array itself. Percentages and the slowest stage are
 * worked out on request from the stored seconds and share one table of stage names.
 */
#include "vantrel/diarization/diarization_result.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/crypto/random.h"

namespace vantrel {

namespace {

using platform::json::DecodingError;
using platform::json::Json;

// Elements are read as double and then cast to T, so integers in the JSON are accepted too. An
// empty array gives an empty vector, while one non-number element fails the whole array and drops
// what was read before it.
template <typename T>
platform::Result<std::vector<T>, DecodingError> numberArray(const Json& object, const std::string& key) {
  auto member = object.find(key);
  if (member == object.end()) return platform::fail(DecodingError{"missing key \"" + key + "\""});
  if (!member->is_array()) return platform::fail(DecodingError{"\"" + key + "\" is not an array"});
  std::vector<T> values;
  values.reserve(member->size());
  for (const auto& item : *member) {
    if (!item.is_number()) return platform::fail(DecodingError{"\"" + key + "\" holds a non-number"});
    values.push_back(static_cast<T>(item.get<double>()));
  }
  return values;
}

}  // namespace

// The id is drawn here, so two segments built from equal arguments still differ in id, while a
// copy of a segment keeps the id of its source.
TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding,
                                         float startTimeSeconds, float endTimeSeconds,
                                         float qualityScore)
    : id(platform::crypto::randomUUIDString()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

// Both totals are summed from the parameters, which hide the members of the same name here, so
// member order does not matter. Stage times of 1, 2, 3, 4, 5 and 6 give an inference total of 3 +
// 4 + 5 = 12 and a processing total of 21. The parentheses spell out the order of addition, which
// can change the last bits of a floating-point sum.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds,
                                 double segmentationSeconds, double embeddingExtractionSeconds,
                                 double speakerClusteringSeconds, double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds((segmentationSeconds + embeddingExtractionSeconds) + speakerClusteringSeconds),
      totalProcessingSeconds(((((modelCompilationSeconds + audioLoadingSeconds) + segmentationSeconds) +
                               embeddingExtractionSeconds) +
                              speakerClusteringSeconds) +
                             postProcessingSeconds) {}

namespace {

// The order of the rows decides which stage wins a tie in bottleneckStage, and the names become
// the map keys in stagePercentages.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
  return {{{"Model Compilation", t.modelCompilationSeconds},
           {"Audio Loading", t.audioLoadingSeconds},
           {"Segmentation", t.segmentationSeconds},
           {"Embedding Extraction", t.embeddingExtractionSeconds},
           {"Speaker Clustering", t.speakerClusteringSeconds},
           {"Post Processing", t.postProcessingSeconds}}};
}

}  // namespace

std::map<std::string, double> PipelineTimings::stagePercentages() const {
  std::map<std::string, double> percentages;
  // Written as a negation so that a NaN total is caught along with zero and negative ones; the
  // result is then an empty map, with no division. Otherwise 3 seconds out of a total of 12 gives
  // 25.
  if (!(totalProcessingSeconds > 0)) return percentages;
  for (const auto& [name, seconds] : stages(*this)) {
    percentages[name] = seconds / totalProcessingSeconds * 100;
  }
  return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
  const auto all = stages(*this);
  auto best = all[0];
  for (const auto& stage : all) {
    // The strict comparison keeps the earlier stage on a tie, so timings that are all zero report
    // "Model Compilation".
    if (stage.second > best.second) best = stage;
  }
  return best.first;
}

Json PipelineTimings::toJson() const {
  return Json{{"modelCompilationSeconds", modelCompilationSeconds},
              {"audioLoadingSeconds", audioLoadingSeconds},
              {"segmentationSeconds", segmentationSeconds},
              {"embeddingExtractionSeconds", embeddingExtractionSeconds},
              {"speakerClusteringSeconds", speakerClusteringSeconds},
              {"postProcessingSeconds", postProcessingSeconds},
              {"totalInferenceSeconds", totalInferenceSeconds},
              {"totalProcessingSeconds", totalProcessingSeconds}};
}

platform::Result<PipelineTimings, DecodingError> PipelineTimings::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(DecodingError{"PipelineTimings is not an object"});
  platform::json::ObjectReader reader(json, "PipelineTimings");
  // Starts from the private default constructor because the public one would compute the totals
  // instead of reading them.
  PipelineTimings timings;
  const std::pair<const char*, double*> fields[] = {
      {"modelCompilationSeconds", &timings.modelCompilationSeconds},
      {"audioLoadingSeconds", &timings.audioLoadingSeconds},
      {"segmentationSeconds", &timings.segmentationSeconds},
      {"embeddingExtractionSeconds", &timings.embeddingExtractionSeconds},
      {"speakerClusteringSeconds", &timings.speakerClusteringSeconds},
      {"postProcessingSeconds", &timings.postProcessingSeconds},
      {"totalInferenceSeconds", &timings.totalInferenceSeconds},
      {"totalProcessingSeconds", &timings.totalProcessingSeconds}};
  // The targets point into the local object, so the loop fills it in place. A missing or unusable
  // member ends the decoding, and the partly filled object is discarded.
  for (const auto& [key, target] : fields) {
    auto value = reader.number(key);
    if (!value) return platform::fail(value.error());
    *target = *value;
  }
  return timings;
}

Json ChunkEmbedding::toJson() const {
  return Json{{"speakerId", speakerId},         {"chunkIndex", chunkIndex},
              {"speakerIndex", speakerIndex},   {"startTimeSeconds", startTimeSeconds},
              {"endTimeSeconds", endTimeSeconds}, {"embedding256", embedding256},
              {"rho128", rho128}};
}

platform::Result<ChunkEmbedding, DecodingError> ChunkEmbedding::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(DecodingError{"ChunkEmbedding is not an object"});
  platform::json::ObjectReader reader(json, "ChunkEmbedding");
  auto speakerId = reader.string("speakerId");
  if (!speakerId) return platform::fail(speakerId.error());
  auto chunkIndex = reader.integer("chunkIndex");
  if (!chunkIndex) return platform::fail(chunkIndex.error());
  auto speakerIndex = reader.integer("speakerIndex");
  if (!speakerIndex) return platform::fail(speakerIndex.error());
  auto start = reader.number("startTimeSeconds");
  if (!start) return platform::fail(start.error());
  auto end = reader.number("endTimeSeconds");
  if (!end) return platform::fail(end.error());
  auto embedding = numberArray<float>(json, "embedding256");
  if (!embedding) return platform::fail(embedding.error());
  auto rho = numberArray<double>(json, "rho128");
  if (!rho) return platform::fail(rho.error());
  // Each part was checked above, so the dereferences hold. The values are matched to members by
  // position and must follow the declaration order of ChunkEmbedding.
  return ChunkEmbedding{std::move(*speakerId), *chunkIndex, *speakerIndex, *start, *end,
                        std::move(*embedding), std::move(*rho)};
}

}  // namespace vantrel
