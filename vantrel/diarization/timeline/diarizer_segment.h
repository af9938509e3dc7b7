#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// One speech segment of one speaker track, in model frames: [startFrame, endFrame).
struct DiarizerSegment {
  DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool isFinalized,
                  float frameDurationSeconds, float activity);
  // Frames are the times over the frame duration, rounded half away from zero.
  static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool isFinalized,
                                   float frameDurationSeconds, float activity);

  std::string id;
  std::int64_t speakerIndex;
  std::int64_t startFrame;
  std::int64_t endFrame;
  bool isFinalized;
  float frameDurationSeconds;
  float activity;

  float startTime() const { return frameDurationSeconds * static_cast<float>(startFrame); }
  float endTime() const { return frameDurationSeconds * static_cast<float>(endFrame); }
  float duration() const { return frameDurationSeconds * static_cast<float>(endFrame - startFrame); }
  std::int64_t frameCount() const { return endFrame - startFrame; }
  std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

  // Touching segments count as overlapping.
  bool overlaps(const DiarizerSegment& other) const;
  // Frame-weighted mean activity, then the union of both spans.
  void absorb(const DiarizerSegment& other);
  void extendEnd(std::int64_t frame);
  void extendStart(std::int64_t frame);

  // Order and equality look at start, end and track only.
  bool operator<(const DiarizerSegment& other) const;
  bool operator==(const DiarizerSegment& other) const {
    return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
  }
};

}  // namespace vantrel
