#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::audio {

// The short named sounds of the shell ("Tink", "Pop") and the beep, played on the default
// output without blocking the caller.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Unknown names play nothing.
  virtual void play(const std::string& name) = 0;
  virtual void beep() = 0;
};

// Plays through the sound server (PULSE_SERVER or the default) on a thread of its own.
std::unique_ptr<SoundPlayer> makePulseSoundPlayer();

// The samples of a named sound, mono float at 48 kHz; empty for an unknown name. "beep"
// names the beep.
std::vector<float> soundSamples(const std::string& name);

// Remembers what was played, in order ("beep" for the beep).
class RecordingSoundPlayer : public SoundPlayer {
 public:
  void play(const std::string& name) override;
  void beep() override;
  std::vector<std::string> played() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> played_;
};

}  // namespace platform::audio
