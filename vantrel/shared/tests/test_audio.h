/*
 * Supplies repeatable audio for tests: generated tones and noise, a minimal float WAV writer and a
 * scan that finds a signal's strongest frequency. A test can make a tone, pass it through the code
 * under test and measure whether the pitch survived.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace vantrel::testing {

inline std::vector<float> sine(double frequency, double sampleRate, size_t count, float amplitude = 0.5f) {
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) {
    // The phase comes from the index, so rounding doesn't build up. At 1000 Hz and 16000 Hz
    // sampling a period is 16 samples, with the peak at sample 4.
    out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / sampleRate));
  }
  return out;
}

inline std::vector<float> noise(size_t count, uint32_t seed = 7, float amplitude = 0.5f) {
  // A fixed seed gives the same samples on each call; pass another for a different signal.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
  std::vector<float> out(count);
  for (auto& s : out) s = distribution(generator);
  return out;
}

// Writes interleaved 32-bit float WAV (format 3) with one vector per channel.
inline void writeFloatWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
                          uint32_t sampleRate) {
  // The first channel sets the length, and the others must be at least as long because the write
  // loop indexes them unchecked.
  const uint32_t frames = channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size());
  const uint16_t count = static_cast<uint16_t>(channels.size());
  const uint32_t dataBytes = frames * count * 4;
  std::ofstream out(path, std::ios::binary);
  // Fields go out in host byte order, which is WAV's order on a little-endian host.
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // 36 is what follows this field before the samples: 4 for WAVE, 24 for the format chunk, 8 for
  // the data chunk's header.
  put32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(3);
  put16(count);
  put32(sampleRate);
  put32(sampleRate * count * 4);
  put16(static_cast<uint16_t>(count * 4));
  put16(32);
  out.write("data", 4);
  put32(dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    for (const auto& channel : channels) out.write(reinterpret_cast<const char*>(&channel[i]), 4);
  }
}

// The frequency with the most energy, by a direct scan over candidate frequencies.
inline double dominantFrequency(const std::vector<float>& samples, double sampleRate, double from, double to,
                                double step) {
  double best = from;
  // Below any real power, so the first candidate is taken even for silence.
  double bestPower = -1;
  // step must be positive or the loop never ends.
  for (double f = from; f <= to; f += step) {
    double re = 0, im = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      double phase = 2 * M_PI * f * static_cast<double>(i) / sampleRate;
      re += samples[i] * std::cos(phase);
      im += samples[i] * std::sin(phase);
    }
    double power = re * re + im * im;
    // Strictly greater, so a tie keeps the lower frequency.
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

}  // namespace vantrel::testing
