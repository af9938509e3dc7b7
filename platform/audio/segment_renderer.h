#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/playback_engine.h"

namespace platform::media {
class FormatConverter;
class PcmBuffer;
}

namespace platform::audio {

// The player of the in-process mixer: renders its segment, converted to the output's
// rate and channel count, into the output frames it overlaps. Safe to control from one
// thread while another renders.
class SegmentRenderer : public PlaybackPlayer {
 public:
  SegmentRenderer();
  ~SegmentRenderer() override;

  void scheduleSegment(std::shared_ptr<media::AudioFileReader> reader, std::int64_t startFrame,
                       std::int64_t frameCount) override;
  void play(std::int64_t sampleTime) override;
  void stop() override;
  bool isPlaying() const override;

  // Adds this player's output for frames [position, position + frames) into `planar`
  // (`channels` planes of `frames` floats) at `outputRate`.
  void mixInto(std::vector<std::vector<float>>& planar, std::int64_t position, std::uint32_t frames,
               double outputRate);

 private:
  struct Segment;
  bool prepare(Segment& segment, double outputRate, std::uint32_t channels);
  bool refill(Segment& segment);
  std::uint32_t take(Segment& segment, std::uint32_t frames, std::vector<std::vector<float>>* target,
                     std::uint32_t at);

  mutable std::mutex mutex_;
  std::unique_ptr<Segment> segment_;
};

}  // namespace platform::audio
