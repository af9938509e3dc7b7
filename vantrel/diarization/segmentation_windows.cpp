/*
 * Walks a recording in fixed steps and keeps one window of samples in a reused buffer. nextBatch
 * hands out starts and moves the cursor; read then fills the buffer for one start, so the caller
 * must use window() before the next read.
 */
#include "vantrel/diarization/segmentation_windows.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vantrel {

SegmentationWindows::SegmentationWindows(int64_t chunkSize, int64_t stepSize, int64_t totalSamples)
    : chunkSize_(std::max<int64_t>(chunkSize, 0)),
      stepSize_(std::max<int64_t>(stepSize, 1)),
      total_(totalSamples),
      buffer_(static_cast<size_t>(chunkSize_), 0.0f) {}

// Rounds up without overflow: 10 samples in steps of 4 give 9 / 4 + 1 = 3, for starts 0, 4 and 8.
// stepSize must be positive.
int64_t SegmentationWindows::windowCount(int64_t totalSamples, int64_t stepSize) {
  if (totalSamples <= 0) return 0;
  return (totalSamples - 1) / stepSize + 1;
}

void SegmentationWindows::nextBatch(std::vector<int64_t>& starts, int64_t limit) {
  starts.clear();
  while (next_ < total_ && static_cast<int64_t>(starts.size()) < limit) {
    starts.push_back(next_);
    // Saturates instead of overflowing, which also ends the walk.
    next_ = next_ > std::numeric_limits<int64_t>::max() - stepSize_ ? std::numeric_limits<int64_t>::max()
                                                                     : next_ + stepSize_;
  }
}

void SegmentationWindows::read(const AudioSampleSource& source, int64_t start, int64_t previousStart) {
  float* window = buffer_.data();
  // Sliding is valid only while the buffer still holds the window at previousStart.
  const bool slides = stepSize_ < chunkSize_ && previousStart >= 0 && previousStart + stepSize_ == start;
  if (slides) {
    const int64_t kept = chunkSize_ - stepSize_;
    // Source and target can overlap, hence memmove.
    std::memmove(window, window + stepSize_, static_cast<size_t>(kept) * sizeof(float));
    const int64_t from = start + kept;
    const int64_t count = std::min(stepSize_, total_ - from);
    if (count > 0) source.copySamples(window + kept, from, count);
    const int64_t filled = std::max<int64_t>(count, 0);
    std::fill(window + kept + filled, window + chunkSize_, 0.0f);
    return;
  }
  const int64_t count = std::min(total_ - start, chunkSize_);
  if (count > 0) source.copySamples(window, start, count);
  std::fill(window + std::max<int64_t>(count, 0), window + chunkSize_, 0.0f);
}

}  // namespace vantrel
