#pragma once

#include "session/recorder/speaker_channel.h"

namespace ostrel {

// What the channel holds of the running recording, for the tests that set a channel up in the
// middle of a recording or check what its steps leave behind.
struct SpeakerChannelTestAccess {
  static auto& state(SpeakerChannel& channel) { return channel.state_; }
};

namespace testing {

inline auto& speakerState(SpeakerChannel& channel) { return SpeakerChannelTestAccess::state(channel); }

}  // namespace testing
}  // namespace ostrel
