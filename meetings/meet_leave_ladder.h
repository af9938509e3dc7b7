#pragma once

#include <optional>
#include <string>

#include "meetings/meet_codes.h"

namespace ostrel {

// What the recorder's audio tells about the meeting at one tick; positions are seconds on
// the recording's own time line.
struct MeetLeaveSignals {
  double audioSeconds = 0;
  std::optional<double> lastMicSpeechEnd;
  std::optional<double> lastSpeakerSpeechEnd;
  std::optional<double> lastLoudAudio;
  float speakerLevel = 0;
  float speakerThreshold = 0;
  bool speakerEverAudible = false;
  bool speakerMuted = false;
};

// The count that follows a Meet leave report: settling after a leave click, a grace time,
// then a countdown that ends in a stop (definitive sources) or only a notice.
struct MeetLeaveLadder {
  enum class ReceiveOutcome { ignored, started, upgraded };
  enum class TickAction { none, stop, notifyOnly, autoCancel, announceCountdown };

  std::optional<double> remainingValue;
  std::optional<std::string> countingCode;
  MeetLeaveSource source = MeetLeaveSource::unknown;
  std::optional<double> clickAtSeconds;
  std::optional<double> leaveAtSeconds;
  bool settling = false;
  double settleElapsed = 0;
  double speakerQuietElapsed = 0;
  bool countdownAnnounced = false;
  double graceSeconds = 15;
  double countdownSeconds = 10;

  bool operator==(const MeetLeaveLadder&) const = default;

  bool isCounting() const { return remainingValue.has_value(); }
  ReceiveOutcome receive(const std::string& code, MeetLeaveSource newSource, double at);
  TickAction tick(const MeetLeaveSignals& signals, double dt);
  bool hasActivityAfterLeave(const MeetLeaveSignals& signals) const;
  std::optional<int> displayedCountdownSeconds() const;
  void clear();
};

}  // namespace ostrel
