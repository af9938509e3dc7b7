/*
 * Builds a complete WAV image in memory: a 44-byte header followed by the samples as 16-bit
 * integers. Rate and size are checked before anything is written, so the narrowing casts in the
 * header keep their values.
 */
#include "vantrel/shared/audio_wav.h"

#include <algorithm>
#include <cmath>

namespace vantrel::AudioWAV {
namespace {

// Copies exactly four characters, without the terminator, so a tag must have at least four.
void put(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Shifting emits the low byte first on any host: 16000 (0x3E80) becomes 80 3E 00 00.
void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

int16_t toPcm16(float sample) {
  // NaN fails every comparison below and lands on the positive limit, as values >= 1 do.
  if (!(sample < 1.0f)) return 32767;
  // The cast truncates toward zero, so 0.5 gives 16383. Scaling by 32767 on both sides makes -1
  // map to -32767.
  return static_cast<int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

}  // namespace

platform::Result<std::vector<uint8_t>, AudioWavError> data(const std::vector<float>& samples, double sampleRate,
                                                           bool normalize) {
  double rate = std::trunc(sampleRate);
  // The negated comparison also refuses NaN. Twice the rate must fit because the header stores
  // bytes per second too.
  if (!(rate >= 0) || rate > 4294967295.0 || 2 * rate > 4294967295.0) {
    return platform::fail(AudioWavError{"Sample rate does not fit a WAV header"});
  }
  uint64_t dataBytes = 2 * static_cast<uint64_t>(samples.size());
  if (dataBytes + 36 > UINT32_MAX) return platform::fail(AudioWavError{"Too many samples for a WAV file"});

  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  // An all-zero input has peak 0 and is left unscaled, which avoids dividing by zero.
  bool scale = normalize && peak > 0;

  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  put(out, "RIFF");
  // The RIFF size leaves out its own tag and size field: 16000 samples give 32000 data bytes,
  // 32036 here and a file of 32044.
  put32(out, static_cast<uint32_t>(36 + dataBytes));
  put(out, "WAVE");
  put(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<uint32_t>(rate));
  put32(out, static_cast<uint32_t>(std::trunc(2 * sampleRate)));
  put16(out, 2);
  put16(out, 16);
  put(out, "data");
  put32(out, static_cast<uint32_t>(dataBytes));
  for (float s : samples) put16(out, static_cast<uint16_t>(toPcm16(scale ? s / peak : s)));
  return out;
}

}  // namespace vantrel::AudioWAV
