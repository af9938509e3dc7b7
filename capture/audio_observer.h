#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/result.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

class PooledAudioBuffer;

// Called on the drain thread with each buffer and the frame position of its first frame.
// The buffer is valid only during the call.
class AudioObserver {
 public:
  virtual ~AudioObserver() = default;
  virtual void consume(const platform::media::PcmBuffer& buffer, std::int64_t framePosition) = 0;
  // Also receive filled silence and buffers zeroed by the mute gate.
  virtual bool acceptsSilence() const = 0;
  // Receive each buffer before the mute gate, unzeroed, and not after it.
  virtual bool bypassesMuteGate() const = 0;
};

// The end of the pipeline: takes every frame in order and releases each buffer (from any
// thread) once done with it.
class PooledBufferConsumer {
 public:
  virtual ~PooledBufferConsumer() = default;
  virtual void append(std::shared_ptr<PooledAudioBuffer> buffer, std::int64_t framePosition) = 0;
  // After the last append; the error is its description.
  virtual platform::Result<void, std::string> finish() = 0;
};

}  // namespace ostrel
