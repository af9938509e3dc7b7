#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/mute_gate.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/mute_span.h"
#include "meetings/meet_codes.h"
#include "platform/core/date.h"

namespace ostrel {

// The rules by which the microphone follows the Meet tab's mute, and how muted spans are
// read off a gate for meta.json.
struct MeetMuteRules {
  using Choice = MeetMuteSyncPolicy::Choice;
  // A report counts for this long after it arrived.
  static constexpr double kReportLifetimeSeconds = 10.0;
  static bool isFresh(platform::Date receivedAt, platform::Date now) {
    return now.unixSeconds() - receivedAt.unixSeconds() < kReportLifetimeSeconds;
  }

  // Whether the linked event books a room: then a Meet mute keeps recording by default.
  static bool bookedWithRoom(const std::optional<LinkedEventSnapshot>& event);

  // The latest report of the code in effect.
  struct Report {
    bool muted = false;
    platform::Date receivedAt;
  };
  struct MeetFields {
    bool meetMuted = false;
    bool followsMeet = false;
    bool operator==(const MeetFields&) const = default;
  };
  // The microphone's Meet fields for the code in effect. `choice` is the user's choice
  // pinned for that code, if any; `report` is that code's latest report.
  static MeetFields syncedMeetFields(bool syncEnabled, bool bookedWithRoom, bool hasCode,
                                     std::optional<Choice> choice, std::optional<Report> report, platform::Date now);

  // Frames of held audio to release unsilenced when Meet unmuted at `unmuteAtMs`: the time
  // since then, at most the gate's hold, never negative; 0 when a value is unusable.
  static std::int64_t unmuteBackdateFrames(double sampleRate, double holdSeconds, platform::Date now,
                                           double unmuteAtMs);

  // The gate's spans in seconds of its track. Closed spans with no length are skipped; open
  // ones end at the gate's input position when `closeOpenSpans`, else have no end. No gate,
  // or a gate without a rate, gives none.
  static std::vector<MuteSpan> muteSpans(const MuteGate* gate, MuteSpan::Channel channel, bool closeOpenSpans);
  static std::vector<MuteSpan> muteSpans(const MuteGate::SpanSnapshot& snapshot, MuteSpan::Channel channel,
                                         bool closeOpenSpans);
};

}  // namespace ostrel
