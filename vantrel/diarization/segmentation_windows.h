#pragma once

#include <cstdint>
#include <vector>

#include "vantrel/shared/audio_sample_source.h"

namespace vantrel {

// Window starts 0, step, 2·step, … below the sample count; consecutive windows of one batch
// reuse their predecessor's overlap and read only the new samples from the source.
class SegmentationWindows {
 public:
  SegmentationWindows(int64_t chunkSize, int64_t stepSize, int64_t totalSamples);

  // Up to `limit` next window starts, appended to `starts` (emptied first, capacity kept).
  void nextBatch(std::vector<int64_t>& starts, int64_t limit);
  bool exhausted() const { return next_ >= total_; }

  // The window at `start` into the window buffer: samples start … start+chunkSize-1, zero
  // past the end. `previousStart` is the start of the row before in the same batch, or -1.
  void read(const AudioSampleSource& source, int64_t start, int64_t previousStart);

  const float* window() const { return buffer_.data(); }
  int64_t chunkSize() const { return chunkSize_; }
  static int64_t windowCount(int64_t totalSamples, int64_t stepSize);

 private:
  int64_t chunkSize_;
  int64_t stepSize_;
  int64_t total_;
  int64_t next_ = 0;
  std::vector<float> buffer_;
};

}  // namespace vantrel
