/*
 * Synthesizes the chime of the speaker test and measures the level of microphone buffers. The
 * notes are summed into one mono scratch buffer, which is then faded, clamped and copied to every
 * channel. At 48000 Hz the chime has about 56160 frames, the last 2400 of them in the fade.
 */
#include "diagnostics/core/device_test_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ostrel {

namespace {

struct ChimeNote {
  double frequency;
  double start;
};

constexpr ChimeNote kNotes[] = {{523.25, 0.00}, {659.25, 0.14}, {783.99, 0.28}, {1046.5, 0.42}};
constexpr double kLengthSeconds = 1.17;
constexpr double kFadeSeconds = 0.05;
constexpr double kAttackSeconds = 0.006;
constexpr double kDecay = 4.5;
constexpr double kGain = 0.18;

}  // namespace

std::optional<platform::media::PcmBuffer> makeTestToneBuffer(const platform::media::AudioFormat& format) {
  const double rate = format.sampleRate > 0 ? format.sampleRate : 48000.0;
  const auto frames = static_cast<std::uint32_t>(rate * kLengthSeconds);
  if (frames == 0) return std::nullopt;
  auto buffer = platform::media::PcmBuffer::make(format, frames);
  if (!buffer || buffer->channelCount() == 0) return std::nullopt;
  buffer->setFrameLength(frames);

  std::vector<float> samples(frames, 0.0f);
  for (const ChimeNote& note : kNotes) {
    const auto startFrame = static_cast<std::uint32_t>(rate * note.start);
    if (startFrame >= frames) continue;
    const double omega = 2.0 * M_PI * note.frequency;
    for (std::uint32_t j = startFrame; j < frames; ++j) {
      const double t = double(j - startFrame) / rate;
      // The 6 ms ramp lets a note start from silence without a click. The last note rings for 0.75
      // s and is still at about 3% of its peak when the buffer ends, which is why the fade is
      // needed.
      const double envelope = std::exp(-kDecay * t) * std::min(t / kAttackSeconds, 1.0);
      const double wave = std::sin(omega * t) + 0.35 * std::sin(2 * omega * t) + 0.12 * std::sin(3 * omega * t);
      samples[j] += static_cast<float>(envelope * wave * kGain);
    }
  }
  const auto fade = static_cast<std::uint32_t>(rate * kFadeSeconds);
  for (std::uint32_t j = 0; j < frames; ++j) {
    float sample = samples[j];
    if (fade > 0 && j > frames - fade) sample *= float(frames - j) / float(fade);
    // Without decay, four notes of at most 0.18 × 1.47 could add up to about 1.06, just over full
    // scale.
    sample = std::clamp(sample, -1.0f, 1.0f);
    for (std::uint32_t c = 0; c < buffer->channelCount(); ++c) buffer->channel(c)[j] = sample;
  }
  return buffer;
}

float microphoneTestLevel(const platform::media::PcmBuffer& buffer) {
  const std::uint32_t frames = buffer.frameLength();
  if (frames == 0 || buffer.channelCount() == 0) return 0;
  const float* samples = buffer.channel(0);
  double sum = 0;
  // Summed in double, so small squares are not lost against a large running total.
  for (std::uint32_t i = 0; i < frames; ++i) sum += double(samples[i]) * double(samples[i]);
  return static_cast<float>(std::sqrt(sum / double(frames)));
}

}  // namespace ostrel
