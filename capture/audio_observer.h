#pragma once

#include <cstdint>
#include <functional>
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
// thread) once done with it. Neither call waits for the consumer's work.
class PooledBufferConsumer {
 public:
  using Finished = std::function<void(platform::Result<void, std::string>)>;

  virtual ~PooledBufferConsumer() = default;
  virtual void append(std::shared_ptr<PooledAudioBuffer> buffer, std::int64_t framePosition) = 0;
  // Once, after the last append: `done` is called, from any thread, when the output is
  // closed, with the error's description when closing failed.
  virtual void finish(Finished done) = 0;
};

}  // namespace ostrel
