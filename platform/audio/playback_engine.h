#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/error.h"
#include "platform/core/result.h"

namespace platform::media {
class AudioFileReader;
}

namespace platform::audio {

// One track of a playback engine: a segment of a file, started at an output sample time.
class PlaybackPlayer {
 public:
  virtual ~PlaybackPlayer() = default;
  // Replaces what was scheduled. The reader is used on the engine's render thread until
  // the player is stopped or scheduled again; nobody else may read from it meanwhile.
  virtual void scheduleSegment(std::shared_ptr<media::AudioFileReader> reader, std::int64_t startFrame,
                               std::int64_t frameCount) = 0;
  // Starts the scheduled segment when the output reaches `sampleTime` (in frames at the
  // engine's output rate, on the same scale as lastRenderSampleTime).
  virtual void play(std::int64_t sampleTime) = 0;
  virtual void stop() = 0;
  virtual bool isPlaying() const = 0;
};

// One output stream with two players mixed in process.
class PlaybackEngine {
 public:
  virtual ~PlaybackEngine() = default;
  virtual Result<void, Error> start() = 0;
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
  // The output's rate; 0 before the first start.
  virtual double outputSampleRate() const = 0;
  // Frames the output has played so far; nothing before the first frame was played.
  virtual std::optional<std::int64_t> lastRenderSampleTime() const = 0;
  virtual PlaybackPlayer& player(int index) = 0;

  static constexpr int kPlayerCount = 2;
};

// The engine over the PulseAudio server (PULSE_SERVER or the default), stereo float32 at
// the default sink's rate (48000 when it cannot be read).
std::unique_ptr<PlaybackEngine> makePulsePlaybackEngine();

}  // namespace platform::audio
