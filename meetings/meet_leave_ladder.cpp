/*
 * Runs the count that follows a leave report: receive() starts it or upgrades its source, and
 * tick() advances it by the caller's dt until it cancels, stops or ends in a notice. A set
 * remainingValue is what marks a running count, and each ending goes through clear(), so the next
 * tick answers none. While settling is true the time still runs, but neither the stop nor the
 * check for later activity can happen, because leaveAtSeconds is not fixed yet.
 */
#include "meetings/meet_leave_ladder.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

using Outcome = MeetLeaveLadder::ReceiveOutcome;
using Action = MeetLeaveLadder::TickAction;

namespace {

// False when either position is missing; equal positions do not count as later.
bool later(const std::optional<double>& value, const std::optional<double>& than) {
  return value && than && *value > *than;
}

}  // namespace

void MeetLeaveLadder::clear() {
  remainingValue.reset();
  countingCode.reset();
  clickAtSeconds.reset();
  leaveAtSeconds.reset();
  source = MeetLeaveSource::unknown;
  settling = false;
  countdownAnnounced = false;
  settleElapsed = 0;
  speakerQuietElapsed = 0;
}

Outcome MeetLeaveLadder::receive(const std::string& code, MeetLeaveSource newSource, double at) {
  if (remainingValue && countingCode == code) {
    const bool weak = !isDefinitive(source);
    // Only a source that is not definitive can be upgraded by a click. remainingValue is left
    // alone, so the upgrade does not restart the count.
    if (newSource == MeetLeaveSource::leaveClick && weak) {
      source = newSource;
      clickAtSeconds = at;
      leaveAtSeconds.reset();
      settling = true;
      settleElapsed = 0;
      speakerQuietElapsed = 0;
      return Outcome::upgraded;
    }
    // The post-call screen ends a click's settling at once. clickAtSeconds is kept, since
    // hasActivityAfterLeave() measures microphone speech from it.
    if (newSource == MeetLeaveSource::postCallScreen && (weak || source == MeetLeaveSource::leaveClick)) {
      source = newSource;
      leaveAtSeconds = at;
      settling = false;
      return Outcome::upgraded;
    }
    return Outcome::ignored;
  }
  clickAtSeconds.reset();
  leaveAtSeconds.reset();
  settleElapsed = 0;
  speakerQuietElapsed = 0;
  countdownAnnounced = false;
  // With the default values this is 15 + 10 = 25 seconds; a report for another code also lands
  // here and replaces the running count.
  remainingValue = graceSeconds + countdownSeconds;
  countingCode = code;
  source = newSource;
  settling = false;
  if (newSource == MeetLeaveSource::leaveClick) {
    clickAtSeconds = at;
    settling = true;
  } else if (newSource == MeetLeaveSource::postCallScreen) {
    leaveAtSeconds = at;
  }
  return Outcome::started;
}

bool MeetLeaveLadder::hasActivityAfterLeave(const MeetLeaveSignals& signals) const {
  if (!leaveAtSeconds) return false;
  // With a click at 100 and a leave at 103, microphone speech ending at 101 is activity, while
  // speaker speech ending at 102 is not.
  const auto speechFrom = clickAtSeconds ? clickAtSeconds : leaveAtSeconds;
  return later(signals.lastMicSpeechEnd, speechFrom) || later(signals.lastSpeakerSpeechEnd, leaveAtSeconds) ||
         later(signals.lastLoudAudio, leaveAtSeconds);
}

Action MeetLeaveLadder::tick(const MeetLeaveSignals& signals, double dt) {
  if (!remainingValue) return Action::none;
  const double a = *remainingValue;
  bool justSettled = false;
  if (settling) {
    if (later(signals.lastMicSpeechEnd, clickAtSeconds)) {
      clear();
      return Action::autoCancel;
    }
    settleElapsed += dt;
    bool settled = false;
    if (signals.speakerLevel <= signals.speakerThreshold) {
      speakerQuietElapsed += dt;
      // Settling ends after 3 s if the last 1 s was quiet, and after 5 s whatever the speaker
      // does.
      settled = settleElapsed >= 5 || (speakerQuietElapsed >= 1 && settleElapsed >= 3);
    } else {
      speakerQuietElapsed = 0;
      settled = settleElapsed >= 5;
    }
    if (!settled) {
      // Clamped at 0 rather than ended: the outcome waits for the tick on which settling finishes.
      remainingValue = std::max(a - dt, 0.0);
      return Action::none;
    }
    leaveAtSeconds = signals.audioSeconds;
    settling = false;
    justSettled = true;
  }
  if (isDefinitive(source)) {
    // Skipped on the tick that has just set leaveAtSeconds; activity is compared with it from the
    // next tick on.
    if (!justSettled && hasActivityAfterLeave(signals)) {
      clear();
      return Action::autoCancel;
    }
    // Reached when settling or a late upgrade leaves the count already inside the countdown. This
    // tick takes no time off: a count at 8 is announced and stays at 8.
    if (!countdownAnnounced && a <= countdownSeconds) {
      countdownAnnounced = true;
      return Action::announceCountdown;
    }
    const double b = a - dt;
    if (b <= 0) {
      clear();
      return signals.speakerEverAudible && !signals.speakerMuted ? Action::stop : Action::notifyOnly;
    }
    remainingValue = b;
    if (!countdownAnnounced && b <= countdownSeconds) {
      countdownAnnounced = true;
      return Action::announceCountdown;
    }
    return Action::none;
  }
  const double b = a - dt;
  if (b <= 0) {
    clear();
    return Action::notifyOnly;
  }
  remainingValue = b;
  return Action::none;
}

std::optional<int> MeetLeaveLadder::displayedCountdownSeconds() const {
  // Rounded up, so 9.2 shows as 10 and 0.3 still shows as 1.
  if (!isDefinitive(source) || settling || !remainingValue || *remainingValue > countdownSeconds) return std::nullopt;
  return int(std::ceil(*remainingValue));
}

}  // namespace ostrel
