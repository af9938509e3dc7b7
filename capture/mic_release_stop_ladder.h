#pragma once

#include <optional>

namespace ostrel {

// What the meeting detector knows of recent activity, as audio positions in seconds.
struct MicReleaseSignals {
  std::optional<double> lastMicSpeechEnd;
  std::optional<double> lastSpeakerSpeechEnd;
  std::optional<double> lastLoudAudio;
  bool speakerMuted = false;
};

// Counts down after the meeting application let go of the microphone.
struct MicReleaseStopLadder {
  enum Result : int { keepCounting = 0, stopRecording = 1, notifyOnly = 2, cancelled = 3 };

  std::optional<double> remainingValue;
  std::optional<double> boundaryAudioSeconds;
  double countdownSeconds = 60.0;

  bool operator==(const MicReleaseStopLadder&) const = default;

  void arm(double boundaryAudio) {
    remainingValue = countdownSeconds;
    boundaryAudioSeconds = boundaryAudio;
  }
  int advance(double dt, const MicReleaseSignals& signals);
};

}  // namespace ostrel
