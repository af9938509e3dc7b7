/*
 * Filters synthesised speech in place to remove rumble and soften the treble. apply runs the
 * stages one after another on the same buffer, so each stage hears the result of the one before.
 * The filters keep no state between calls, so a signal passed in pieces would restart at every
 * piece.
 */
#include "vantrel/tts/shared/audio_post_processor.h"

#include <cmath>

namespace vantrel::AudioPostProcessor {
namespace {
// The filter coefficients derive from this value, so a longer expansion would slightly change the
// output samples.
constexpr double kTwoPi = 6.283185;
}

void apply(std::vector<float>& samples, bool applyLowPass, double sampleRate, double gainDb) {
  highPass(samples, sampleRate, 80.0);
  // A gain of 0 would make the shelf an identity filter, so it is skipped; positive gains are
  // ignored as well.
  if (gainDb < 0) highShelf(samples, sampleRate, 6000.0, gainDb);
  if (applyLowPass) lowPass(samples, sampleRate, 10000.0);
}

void highPass(std::vector<float>& samples, double sampleRate, double cutoff) {
  if (samples.size() < 2) return;
  const double rc = 1.0 / (kTwoPi * cutoff);
  const double dt = 1.0 / sampleRate;
  const double alpha = rc / (rc + dt);
  double previousOutput = 0;
  // Starting from the first sample avoids a jump at the onset: a constant {1, 1, 1} becomes {1, 0,
  // 0}. The raw input is kept in a variable because its slot is overwritten.
  double previousInput = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double input = samples[i];
    const double output = alpha * (previousOutput + input - previousInput);
    samples[i] = static_cast<float>(output);
    previousOutput = output;
    previousInput = input;
  }
}

void lowPass(std::vector<float>& samples, double sampleRate, double cutoff) {
  if (samples.size() < 2) return;
  const double rc = 1.0 / (kTwoPi * cutoff);
  const double dt = 1.0 / sampleRate;
  const double alpha = dt / (dt + rc);
  // Seeding with the first sample prevents a fade-in from zero, and a constant signal passes
  // unchanged.
  double running = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) {
    running = (1 - alpha) * running + alpha * samples[i];
    samples[i] = static_cast<float>(running);
  }
}

void highShelf(std::vector<float>& samples, double sampleRate, double frequency, double gainDb) {
  if (samples.size() < 3) return;
  // Dividing by 40 gives the square root of the linear gain, and the shelf reaches a * a: -6 dB
  // gives a of about 0.708 and a treble factor of about 0.5. Low frequencies keep a gain of 1.
  const double a = std::pow(10.0, gainDb / 40.0);
  const double w0 = kTwoPi * frequency / sampleRate;
  const double cosW0 = std::cos(w0);
  const double alpha = std::sin(w0) / 1.414;
  const double t = 2 * std::sqrt(a) * alpha;
  const double b0 = a * ((a + 1) + (a - 1) * cosW0 + t);
  const double b1 = -2 * a * ((a - 1) + (a + 1) * cosW0);
  const double b2 = a * ((a + 1) + (a - 1) * cosW0 - t);
  const double a0 = (a + 1) - (a - 1) * cosW0 + t;
  const double a1 = 2 * ((a - 1) - (a + 1) * cosW0);
  const double a2 = (a + 1) - (a - 1) * cosW0 - t;
  const double nb0 = b0 / a0, nb1 = b1 / a0, nb2 = b2 / a0, na1 = a1 / a0, na2 = a2 / a0;
  double z1 = 0, z2 = 0;
  for (auto& sample : samples) {
    const double x = sample;
    const double y = nb0 * x + z1;
    // z1 must be updated first, as it needs z2 from the previous sample.
    z1 = nb1 * x - na1 * y + z2;
    z2 = nb2 * x - na2 * y;
    sample = static_cast<float>(y);
  }
}

}  // namespace vantrel::AudioPostProcessor
