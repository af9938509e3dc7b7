#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrel {

struct DERSpeakerSegment {
  std::string speaker;
  double start = 0;
  double end = 0;
  bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
  double der = 0;
  double confusion = 0;
  double falseAlarm = 0;
  double miss = 0;
  double totalRefSpeech = 0;
  // Hypothesis label -> reference label.
  std::map<std::string, std::string> mapping;
};

// Frame-based diarization error rate with a one-to-one speaker mapping of maximum overlap.
namespace DiarizationDER {

// `frameStep` must be positive and `collar` not negative.
DERResult compute(const std::vector<DERSpeakerSegment>& reference, const std::vector<DERSpeakerSegment>& hypothesis,
                  double frameStep, double collar);
// Which of `frames` frames are scored once the collar around every reference boundary is left out.
std::vector<bool> scoringMask(const std::vector<DERSpeakerSegment>& reference, std::int64_t frames, double frameStep,
                              double collar);
// For each row of a square cost matrix, the column of a minimum-cost assignment.
std::vector<std::int64_t> optimalAssignment(const std::vector<std::vector<std::int64_t>>& cost);

}  // namespace DiarizationDER

}  // namespace vantrel

template <>
struct std::hash<vantrel::DERSpeakerSegment> {
  std::size_t operator()(const vantrel::DERSpeakerSegment& s) const noexcept {
    std::size_t h = std::hash<std::string>()(s.speaker);
    h ^= std::hash<double>()(s.start) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<double>()(s.end) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};
