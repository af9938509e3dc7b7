#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/diarization/diarization_result.h"
#include "vantrel/diarization/offline_diarizer_config.h"
#include "vantrel/diarization/stage_records.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

// Lays the windows onto one frame grid, votes per frame for the clusters and turns runs of
// frames into exclusive timed speaker segments.
struct OfflineReconstruction {
  // An embedding of the span [start, end) seconds of the recording, or none on failure.
  using Reembed = std::function<std::optional<std::vector<float>>(double, double)>;

  OfflineDiarizerConfig config;
  AppLogger logger{"OfflineReconstruction"};

  std::vector<TimedSpeakerSegment> reconstruct(const SegmentationOutput& segmentation,
                                               const std::vector<std::vector<int64_t>>& clusterTable,
                                               const std::vector<std::vector<double>>& centroids,
                                               const Reembed& reembed = {}) const;

  // Mean embedding per speaker.
  static std::map<std::string, std::vector<float>> speakerDatabase(const std::vector<TimedSpeakerSegment>& segments);

  std::vector<TimedSpeakerSegment> mergeNeighbours(std::vector<TimedSpeakerSegment> segments) const;
  std::vector<TimedSpeakerSegment> dropShort(std::vector<TimedSpeakerSegment> segments) const;
  std::vector<TimedSpeakerSegment> makeExclusive(const std::vector<TimedSpeakerSegment>& segments) const;
};

// Unit length; a zero vector stays zero.
std::vector<float> l2Normalized(const std::vector<float>& values);

}  // namespace vantrel
