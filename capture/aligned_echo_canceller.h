#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "capture/aec/aec3_processing.h"

namespace ostrel {

// Cleans a microphone track of the system-audio track it heard, in 10 ms blocks on one
// canceller: the system audio is laid on the microphone's time line by the tracks' offset
// (and 50 ms early, so that the canceller sees the far end before its echo), silence before
// it starts and after it ends. Fed as the samples come, from files or as they are captured;
// each block is cleaned once all it needs has come, so the output depends only on the
// samples, never on how they were handed in.
class AlignedEchoCanceller {
 public:
  static constexpr double kFarEndLeadSeconds = 0.05;

  // Where the system audio starts on the microphone's time line: `leadSilence` samples of
  // silence before it, or its first `skip` samples dropped. Nothing for an offset that no
  // sample count holds.
  struct Alignment {
    std::int64_t leadSilence = 0;
    std::int64_t skip = 0;
    bool operator==(const Alignment&) const = default;
  };
  // `speakerOffsetSeconds`: start of the system-audio track minus start of the microphone
  // track, positive when the system audio started later.
  static std::optional<Alignment> align(double speakerOffsetSeconds, std::int32_t rate);

  // `processor` runs at `rate`.
  AlignedEchoCanceller(std::unique_ptr<AEC3Processing> processor, std::int32_t rate, Alignment alignment);

  std::size_t blockFrames() const { return frames_; }
  const Alignment& alignment() const { return alignment_; }

  void addMicrophone(std::span<const float> samples);
  void addSpeaker(std::span<const float> samples);
  // No sample of that track follows.
  void endMicrophone() { micEnded_ = true; }
  void endSpeaker() { speakerEnded_ = true; }

  // Cleans every block whose samples have all come and appends its microphone samples, cleaned,
  // to `out` (the last block's padding left out).
  void process(std::vector<float>& out);
  // The system-audio samples the next block waits for; none when it waits for the microphone
  // or for nothing.
  std::size_t speakerWanted() const;
  // Microphone samples held for a block not yet cleaned.
  std::size_t pendingMicrophone() const { return mic_.size() - micOffset_; }
  std::size_t pendingSpeaker() const { return speaker_.size() - speakerOffset_; }
  // The microphone has ended and every sample of it is given out.
  bool isFinished() const { return micEnded_ && pendingMicrophone() == 0; }
  std::int64_t microphoneSamples() const { return micSamples_; }
  std::int64_t speakerSamples() const { return speakerSamples_; }

 private:
  // Drops what the alignment skips of the system audio as far as it has come.
  void skipSpeaker();
  // Whether the next block's far end can be made: its samples have come, or none will.
  bool farEndReady() const;
  static void compact(std::vector<float>& samples, std::size_t& offset);

  std::unique_ptr<AEC3Processing> processor_;
  std::size_t frames_;
  Alignment alignment_;
  std::int64_t leadSilence_;
  std::int64_t skip_;
  std::vector<float> mic_;
  std::size_t micOffset_ = 0;
  std::vector<float> speaker_;
  std::size_t speakerOffset_ = 0;
  std::vector<float> block_;
  std::vector<float> farEnd_;
  bool micEnded_ = false;
  bool speakerEnded_ = false;
  // The system audio has given all it had: every far end from here is silence.
  bool speakerDone_ = false;
  std::int64_t micSamples_ = 0;
  std::int64_t speakerSamples_ = 0;
};

}  // namespace ostrel
