#pragma once

#include <optional>

#include "library/model/mute_span.h"

namespace ostrel {

// How a microphone mute stands, for the Meet-mute prompt.
enum class MuteSituation {
  open,
  manual,
  // Silenced because the Meet tab is muted and followed.
  meetStopped,
  // The Meet tab is muted but the recording goes on.
  meetRecording,
};

// The mute of one channel of the running recording.
struct MuteState {
  // The user muted the channel by hand.
  bool manual = false;
  // The Meet tab last reported its microphone muted.
  bool meetMuted = false;
  // The channel follows the Meet tab's mute.
  bool followsMeet = false;

  bool operator==(const MuteState&) const = default;

  // What the channel's gate is set to; none keeps it open.
  std::optional<MuteKind> gateKind() const {
    if (manual) return MuteKind::manual;
    if (meetMuted && followsMeet) return MuteKind::meet;
    return std::nullopt;
  }
  // Muted by hand, or following a muted Meet tab.
  bool isEffectivelyMuted() const { return gateKind().has_value(); }
  MuteSituation situation() const {
    if (manual) return MuteSituation::manual;
    if (meetMuted && followsMeet) return MuteSituation::meetStopped;
    if (meetMuted) return MuteSituation::meetRecording;
    return MuteSituation::open;
  }
};

}  // namespace ostrel
