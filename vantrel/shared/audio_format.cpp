/*
 * Renders audio formats as text and builds planar float buffers. make checks the format and sizes
 * the storage; wrap goes through it to hold mono samples that already exist.
 */
#include "vantrel/shared/audio_format.h"

#include <cstdio>

namespace vantrel {
namespace {

const char* formatName(CommonFormat format) {
  switch (format) {
    case CommonFormat::float32: return "Float32";
    case CommonFormat::float64: return "Float64";
    case CommonFormat::int16: return "Int16";
    case CommonFormat::int32: return "Int32";
  }
  return "Float32";
}

}  // namespace

std::string AudioFormat::description() const {
  char text[128];
  // For a 16 kHz mono float format this gives "1 ch, 16000 Hz, Float32, deinterleaved".
  std::snprintf(text, sizeof text, "%d ch, %g Hz, %s, %s", channelCount, sampleRate,
                formatName(commonFormat), interleaved ? "interleaved" : "deinterleaved");
  return text;
}

std::optional<PcmBuffer> PcmBuffer::make(const AudioFormat& format, uint32_t frameCapacity) {
  if (!format.isValid()) return std::nullopt;
  PcmBuffer buffer;
  buffer.format = format;
  buffer.frameCapacity = frameCapacity;
  // One zeroed vector per channel; frameLength stays 0 until someone fills the buffer.
  buffer.channels.assign(static_cast<size_t>(format.channelCount), std::vector<float>(frameCapacity));
  return buffer;
}

std::optional<PcmBuffer> PcmBuffer::wrap(const std::vector<float>& samples, double sampleRate) {
  // Checked before the cast below, which would otherwise wrap: 2^32 + 1 samples would become a
  // capacity of 1.
  if (samples.size() > UINT32_MAX) return std::nullopt;
  auto buffer = make(AudioFormat::monoFloat(sampleRate), static_cast<uint32_t>(samples.size()));
  if (!buffer) return std::nullopt;
  buffer->channels[0] = samples;
  buffer->frameLength = buffer->frameCapacity;
  return buffer;
}

}  // namespace vantrel
