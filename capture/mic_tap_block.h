#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/audio_pipeline.h"
#include "capture/first_host_time_anchor.h"
#include "capture/mic_accept_gate.h"
#include "capture/mic_format_converter.h"
#include "platform/audio/input_engine.h"

namespace ostrel {

// What the microphone's tap blocks share with the engine controller: the gate, the frame
// counter and where accepted buffers go. Tap blocks hold it, so it outlives any buffer
// still in flight.
struct MicTapShared {
  MicAcceptGate gate;
  std::atomic<std::uint64_t> frames{0};  // counted for the gate's current epoch only
  // Host nanoseconds just past the last buffer counted for the current epoch, where the
  // tap's next buffer begins; 0 until one came with a host time.
  std::atomic<std::uint64_t> nextBufferHostTime{0};
  std::shared_ptr<AudioPipeline> pipeline;
  std::shared_ptr<FirstHostTimeAnchor> anchor;
};

// The tap block for a tap installed at `epoch`: counts frames for the current epoch even
// while the gate is closed, and writes into the ring only while it is open. With a
// converter the buffer is converted to the locked format first. Takes no lock and
// allocates nothing outside the converter.
platform::audio::InputEngine::TapBlock makeMicTapBlock(std::shared_ptr<MicTapShared> shared, std::uint64_t epoch,
                                                      std::shared_ptr<MicFormatConverter> converter = nullptr);

}  // namespace ostrel
