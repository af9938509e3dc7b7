#include "platform/audio/sound_player.h"

#include <cmath>
#include <numbers>

namespace platform::audio {

namespace {

constexpr double kRate = 48000.0;

// A decaying sine: the sounds are small enough to be made rather than shipped.
std::vector<float> tone(double frequency, double seconds, double decay, double gain) {
  std::size_t n = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    // 2 ms attack so that the start does not click.
    double attack = std::min(1.0, t / 0.002);
    out[i] = static_cast<float>(gain * attack * std::exp(-t * decay) * std::sin(2 * std::numbers::pi * frequency * t));
  }
  return out;
}

}  // namespace

std::vector<float> soundSamples(const std::string& name) {
  if (name == "Tink") return tone(2400.0, 0.12, 40.0, 0.5);
  if (name == "Pop") return tone(520.0, 0.09, 55.0, 0.6);
  if (name == "beep") return tone(880.0, 0.15, 12.0, 0.4);
  return {};
}

void RecordingSoundPlayer::play(const std::string& name) {
  std::lock_guard lock(mutex_);
  played_.push_back(name);
}

void RecordingSoundPlayer::beep() {
  std::lock_guard lock(mutex_);
  played_.push_back("beep");
}

std::vector<std::string> RecordingSoundPlayer::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}

}  // namespace platform::audio
