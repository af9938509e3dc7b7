#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/media/audio_file_settings.h"

namespace platform::media::testing {

using Channels = std::vector<std::vector<float>>;

// A sine per channel (channel c at frequency × (c + 1)), amplitude 0.5.
Channels sine(double sampleRate, std::uint32_t channels, std::int64_t frames, double frequency = 440);
// Noise on the 24-bit grid, deterministic.
Channels gridNoise(std::uint32_t channels, std::int64_t frames, unsigned seed = 7);
// Writes through AudioFileWriter; fails the test on an error.
void writeFile(const std::filesystem::path& path, const AudioFileSettings& settings, const Channels& samples);
// Reads a whole file through AudioFileReader.
Channels readFile(const std::filesystem::path& path);

}  // namespace platform::media::testing
