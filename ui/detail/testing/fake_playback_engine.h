/*
 * Keeps just enough state to satisfy the playback interfaces: a running flag in the engine and a
 * start time in each of its two players.
 */
#pragma once

#include <optional>

#include "platform/audio/playback_engine.h"

namespace ostrel::testing {

// An audio engine that plays nothing: the controller's timeline and state still follow
// its loads, seeks and plays.
struct SilentPlayer : platform::audio::PlaybackPlayer {
  // Doubles as the playing flag: a start at sample 0 still counts as playing, since the optional
  // then holds a value.
  std::optional<std::int64_t> startedAt;
  void scheduleSegment(std::shared_ptr<platform::media::AudioFileReader>, std::int64_t, std::int64_t) override {}
  void play(std::int64_t sampleTime) override { startedAt = sampleTime; }
  void stop() override { startedAt.reset(); }
  bool isPlaying() const override { return startedAt.has_value(); }
};

struct SilentEngine : platform::audio::PlaybackEngine {
  SilentPlayer players[2];
  bool running = false;
  platform::Result<void, platform::Error> start() override {
    running = true;
    return {};
  }
  void stop() override { running = false; }
  bool isRunning() const override { return running; }
  // Reads 0 before start() and again after stop().
  double outputSampleRate() const override { return running ? 48000 : 0; }
  std::optional<std::int64_t> lastRenderSampleTime() const override { return std::nullopt; }
  // The index must be 0 or 1.
  platform::audio::PlaybackPlayer& player(int index) override { return players[index]; }
};

}  // namespace ostrel::testing
