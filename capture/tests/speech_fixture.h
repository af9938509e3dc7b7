#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::testing {

// Speech made with espeak-ng and resampled by sox to `rate`, mono, scaled to a peak of
// 0.5. AEC3 treats stationary signals as noise, so the echo tests need real speech.
std::vector<float> speech(const std::filesystem::path& folder, const std::string& name, const std::string& text,
                          const std::string& voice, int rate = 48000);

// 10·log10 of the energy ratio a / b over [from, to).
double energyRatioDb(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to);

}  // namespace ostrel::testing
