#pragma once

#include <optional>

#include "library/model/mute_span.h"

namespace ostrel {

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
};

}  // namespace ostrel
