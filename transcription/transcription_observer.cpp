/*
 * Hands captured audio to a consumer through a bounded queue. The enabled flag is checked before
 * the copy, so a disabled observer does no copying.
 */
#include "transcription/transcription_observer.h"

#include <algorithm>

namespace ostrel {

// A limit of 0 is raised to 1.
TranscriptionObserver::TranscriptionObserver(const platform::media::AudioFormat& format, std::size_t bufferLimit)
    : stream_(std::make_unique<platform::Channel<Box>>(
          platform::BufferPolicy::newest(std::max<std::size_t>(bufferLimit, 1)))),
      hwSampleRate_(format.sampleRate) {}

void TranscriptionObserver::consume(const platform::media::PcmBuffer& buffer, std::int64_t framePosition) {
  if (!isEnabled()) return;
  auto copy = copyBuffer(buffer);
  if (!copy) return;
  auto box = std::make_shared<const AudioCopyBox>(AudioCopyBox{std::move(*copy), framePosition, hwSampleRate_});
  // The new box was still queued; the count is for the older one it pushed out.
  if (stream_->offer(std::move(box)) == platform::Channel<Box>::PushOutcome::queuedDroppingOldest) {
    droppedInputCount_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace ostrel
