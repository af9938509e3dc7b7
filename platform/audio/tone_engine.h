#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/result.h"
#include "platform/media/audio_format.h"
#include "platform/media/pcm_buffer.h"

namespace platform::audio {

// An output engine with one player for a short prepared buffer (a test chime): the format
// of its main mixer's output, start, one scheduled buffer, play and stop. Main thread.
class ToneEngine {
 public:
  virtual ~ToneEngine() = default;
  // The main mixer's output on bus 0: the default output's rate and channels as planar
  // float; 0 channels and rate 0 when it cannot be read.
  virtual media::AudioFormat outputFormat() = 0;
  virtual Result<void, Error> start() = 0;
  // Replaces what was scheduled. `completion` runs once, on another thread, when the
  // buffer has been played out; never after stopPlayer() or stop().
  virtual void scheduleBuffer(const media::PcmBuffer& buffer, std::function<void()> completion) = 0;
  virtual void play() = 0;
  virtual void stopPlayer() = 0;
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

using ToneEngineFactory = std::function<std::unique_ptr<ToneEngine>()>;

// Plays on the sound server's default sink (PULSE_SERVER or the default server).
std::unique_ptr<ToneEngine> makePulseToneEngine();

// Remembers what it was given and plays nothing; the test finishes the buffer by hand.
class FakeToneEngine final : public ToneEngine {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::vector<float>> scheduled;  // channel 0 of each buffer
    int starts = 0;
    int plays = 0;
    int playerStops = 0;
    int stops = 0;
    int alive = 0;
    std::function<void()> completion;
  };

  FakeToneEngine(std::shared_ptr<Log> log, media::AudioFormat format, bool failStart = false);
  ~FakeToneEngine() override;

  media::AudioFormat outputFormat() override { return format_; }
  Result<void, Error> start() override;
  void scheduleBuffer(const media::PcmBuffer& buffer, std::function<void()> completion) override;
  void play() override;
  void stopPlayer() override;
  void stop() override;
  bool isRunning() const override { return running_; }

  // Runs the scheduled buffer's completion, as the output's thread would.
  static void finishPlaying(Log& log);

 private:
  std::shared_ptr<Log> log_;
  media::AudioFormat format_;
  bool failStart_ = false;
  bool running_ = false;
};

}  // namespace platform::audio
