/*
 * Builds the layout of a packed, interleaved 32-bit float PCM stream from its rate and channel
 * count.
 */
#include "platform/audio/monitor_source.h"

namespace platform::audio {

StreamDescription StreamDescription::float32Interleaved(double sampleRate, std::uint32_t channels) {
  StreamDescription description;
  description.sampleRate = sampleRate;
  description.formatID = kLinearPCM;
  description.formatFlags = kFlagIsFloat | kFlagIsPacked;
  // A sample takes 4 bytes, so stereo gives 8 bytes per frame.
  description.bytesPerFrame = channels * 4;
  description.bytesPerPacket = channels * 4;
  description.framesPerPacket = 1;
  description.channelsPerFrame = channels;
  description.bitsPerChannel = 32;
  return description;
}

}  // namespace platform::audio
