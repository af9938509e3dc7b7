#pragma once

#include <optional>
#include <string>

#include "library/model/mute_span.h"
#include "session/shared/mute_state.h"

namespace ostrel {

// How one channel's mute state is shown on every recording surface.
enum class MuteDisplayMode { unmuted, manual, meetStopped, meetRecording };

MuteDisplayMode muteDisplayMode(const MuteState& state);

struct MutePresentation {
  std::string systemImage;
  std::optional<std::string> caption;
  // The channel records silence: its meter is drawn flat and its button orange.
  bool flattensMeter = false;
  bool showsMeetBadge = false;
  std::string toggleTitle;

  bool operator==(const MutePresentation&) const = default;

  MutePresentation(MuteSpan::Channel channel, const MuteState& state);

  // Both captions, microphone first, joined with " ・ "; none when neither has one.
  static std::optional<std::string> combinedCaption(const MuteState& mic, const MuteState& speaker);
};

// The channel's label: "マイク" or "相手の声".
const char* channelLabel(MuteSpan::Channel channel);

// One muted span of a stored recording on its playback timeline.
struct MuteTimelineBand {
  MuteSpan::Channel channel = MuteSpan::Channel::mic;
  MuteKind kind = MuteKind::manual;
  double startFraction = 0;
  double endFraction = 0;
  double start = 0;
  double end = 0;

  bool operator==(const MuteTimelineBand&) const = default;

  std::string helpText() const;
};

// The icon of the recording mark: the first channel (microphone first) whose meter is
// flattened gives its symbol; none when both record.
std::optional<std::string> muteMarkerSymbol(const MuteState& mic, const MuteState& speaker);

}  // namespace ostrel
