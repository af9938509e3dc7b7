/*
 * Synthesizes the signal one block at a time into a single reused float buffer and passes each
 * block to a 24-bit ALAC writer. Samples depend only on the absolute frame position and the
 * block's start, so the tone runs on across block edges and every run produces the same input. A
 * failed create, write or finish is reported as false.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "platform/media/audio_file_writer.h"

// One hour of speech-like 48 kHz audio written as an ALAC track, for the benchmarks that
// work on a whole recording.
namespace ostrel::bench {

inline constexpr double kHourRate = 48000;
inline constexpr double kHourSeconds = 3600;
inline constexpr std::uint32_t kHourBlock = 16384;

// Speech-like content: a wandering tone with noise on every channel.
inline void fillSpeechLike(platform::media::PcmBuffer& buffer, std::int64_t start, std::uint32_t channels) {
  std::uint32_t seed = std::uint32_t(start) * 2654435761u;
  for (std::uint32_t i = 0; i < buffer.frameCapacity(); ++i) {
    const double t = double(start + i) / kHourRate;
    seed = seed * 1664525u + 1013904223u;
    // The seed's top 24 bits scale to 0 up to just under 1, so the noise stays within 0.01 either
    // side of the tone.
    const double noise = (double(seed >> 8) / 16777216.0 - 0.5) * 0.02;
    const float value = float(0.3 * std::sin(2 * M_PI * (200 + 50 * std::sin(t)) * t) + noise);
    for (std::uint32_t c = 0; c < channels; ++c) buffer.channel(c)[i] = value * float(c + 1) / float(channels);
  }
  buffer.setFrameLength(buffer.frameCapacity());
}

inline bool writeHour(const std::filesystem::path& path, std::uint32_t channels) {
  using platform::media::AudioFileSettings;
  using platform::media::AudioFormat;
  std::filesystem::create_directories(path.parent_path());
  auto buffer = platform::media::PcmBuffer::make(AudioFormat::floatPlanar(kHourRate, channels), kHourBlock);
  auto writer =
      platform::media::AudioFileWriter::create(path, AudioFileSettings::alac(kHourRate, channels, 24));
  if (!writer) return false;
  const auto total = std::int64_t(kHourRate * kHourSeconds);
  for (std::int64_t at = 0; at < total; at += kHourBlock) {
    fillSpeechLike(*buffer, at, channels);
    // 172,800,000 frames make 10,546 full blocks and a last one of 14,336. The fill has just set
    // the full length, so this must follow it.
    buffer->setFrameLength(std::uint32_t(std::min<std::int64_t>(kHourBlock, total - at)));
    if (!(*writer)->write(*buffer)) return false;
  }
  return bool((*writer)->finish());
}

}  // namespace ostrel::bench
