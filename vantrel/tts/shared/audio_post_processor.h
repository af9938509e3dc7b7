#pragma once

#include <vector>

namespace vantrel::AudioPostProcessor {

// High-pass at 80 Hz; a high shelf at 6 kHz when gainDb is below 0; a low-pass at 10 kHz
// when asked. In place.
void apply(std::vector<float>& samples, bool applyLowPass, double sampleRate, double gainDb);
// One-pole filters, in place.
void highPass(std::vector<float>& samples, double sampleRate, double cutoff);
void lowPass(std::vector<float>& samples, double sampleRate, double cutoff);
// A biquad shelf above `frequency`, in place.
void highShelf(std::vector<float>& samples, double sampleRate, double frequency, double gainDb);

}  // namespace vantrel::AudioPostProcessor
