#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "library/model/mute_span.h"
#include "platform/media/audio_format.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

// A muted stretch in frames of the gate's input; no end while it is open.
struct MuteSpanRecord {
  MuteKind kind = MuteKind::manual;
  std::int64_t startFrame = 0;
  std::optional<std::int64_t> endFrame;
  bool operator==(const MuteSpanRecord&) const = default;
};

// Zeroes a track while it is muted without removing time. For Meet mutes, which are
// reported after the fact, the newest `holdSeconds` of audio are held back so that an
// unmute can be back-dated and that audio released unzeroed.
// Main thread: setMute, unmute. Drain thread: process, drain, releasableFrameCount,
// releaseAll, inputPosition. Every operation takes the gate's lock briefly.
class MuteGate {
 public:
  enum class Disposition { pass, silenced, held };
  struct ProcessResult {
    std::int64_t position = 0;
    Disposition disposition = Disposition::pass;
  };
  struct DrainResult {
    std::int64_t frames = 0;
    bool allSilenced = false;
  };

  explicit MuteGate(double holdSeconds);

  // Starts a new stream: positions and spans restart at 0, the mute kind carries over.
  void configure(const platform::media::AudioFormat& format, std::int64_t maxFrames);
  void setMute(std::optional<MuteKind> kind);
  void unmute(std::int64_t backdateFrames);

  double holdSeconds() const { return holdSeconds_; }
  double sampleRate() const;
  std::optional<MuteKind> kind() const;
  std::vector<MuteSpanRecord> spans() const;
  // The spans with the rate and input position they belong to, read under one lock.
  struct SpanSnapshot {
    std::vector<MuteSpanRecord> spans;
    double sampleRate = 0;
    std::int64_t inputPosition = 0;
  };
  SpanSnapshot spanSnapshot() const;

  ProcessResult process(platform::media::PcmBuffer& buffer, std::int64_t frameCount);
  std::int64_t releasableFrameCount() const;
  DrainResult drain(platform::media::PcmBuffer& into);
  void releaseAll();
  std::int64_t inputPosition() const;

 private:
  struct State {
    std::optional<MuteKind> kind;
    std::int64_t inputPosition = 0;
    std::int64_t finalizedUpTo = 0;
    std::vector<MuteSpanRecord> spans;
    double sampleRate = 0;
    std::int64_t holdFrames = 0;
    std::vector<std::vector<float>> fifo;
    std::int64_t fifoCapacity = 0;
    std::int64_t fifoHead = 0;
    std::int64_t fifoCount = 0;
  };

  static void closeOpenSpan(State& state, std::int64_t end);

  double holdSeconds_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace ostrel
