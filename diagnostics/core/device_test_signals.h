#pragma once

#include <optional>

#include "platform/media/audio_format.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

// The speaker test's chime: an ascending arpeggio of four damped notes with two overtones,
// all ringing to the end of the buffer, 1.17 s long with a 50 ms linear fade; every
// channel carries the same samples. Nothing when the format cannot hold a buffer.
std::optional<platform::media::PcmBuffer> makeTestToneBuffer(const platform::media::AudioFormat& format);

// The microphone test's level: the root mean square of channel 0 (1.0 for a full-scale
// square wave), 0 for a buffer without frames. No allocation: it runs on the audio thread.
float microphoneTestLevel(const platform::media::PcmBuffer& buffer);

}  // namespace ostrel
