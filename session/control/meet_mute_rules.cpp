/*
 * Stateless rules that turn Meet mute reports, the user's choice and the gate's recorded spans
 * into values for the microphone and the recording's metadata. Nothing here reads a clock or keeps
 * state: the caller passes the current time, and the same inputs give the same answer. Frame
 * counts and seconds are converted with the sample rate passed in or held by the snapshot, so an
 * unusable rate yields zero frames or no spans.
 */
#include "session/control/meet_mute_rules.h"

#include <algorithm>
#include <cmath>

#include "meetings/meet_codes.h"

namespace ostrel {

bool MeetMuteRules::bookedWithRoom(const std::optional<LinkedEventSnapshot>& event) {
  return event && hasNonBlankEntry(event->rooms);
}

MeetMuteRules::MeetFields MeetMuteRules::syncedMeetFields(bool syncEnabled, bool bookedWithRoom, bool hasCode,
                                                          std::optional<Choice> choice, std::optional<Report> report,
                                                          platform::Date now) {
  MeetFields fields;
  // A pinned choice wins over the room default in both directions; with sync off the field stays
  // false whatever was chosen.
  if (syncEnabled) fields.followsMeet = choice ? *choice == Choice::stop : !bookedWithRoom;
  // A report exactly 10 s old is already stale, because the comparison in isFresh is strict.
  fields.meetMuted = syncEnabled && hasCode && report && report->muted && isFresh(report->receivedAt, now);
  return fields;
}

std::int64_t MeetMuteRules::unmuteBackdateFrames(double sampleRate, double holdSeconds, platform::Date now,
                                                      double unmuteAtMs) {
  const double nowMs = now.unixSeconds() * 1000.0;
  // The negated comparisons also reject NaN, which would pass a plain `<= 0` test; llround needs a
  // finite value.
  if (!(sampleRate > 0) || !(holdSeconds > 0) || !std::isfinite(sampleRate) || !std::isfinite(holdSeconds) ||
      !std::isfinite(nowMs) || !std::isfinite(unmuteAtMs)) {
    return 0;
  }
  // At 48000 Hz with a 0.5 s hold, an unmute 200 ms ago gives 9600 frames, one 2 s ago is capped
  // at 24000, and one stamped ahead of now gives 0.
  const double seconds = std::min(holdSeconds, std::max(0.0, (nowMs - unmuteAtMs) / 1000.0));
  return static_cast<std::int64_t>(std::llround(sampleRate * seconds));
}

std::vector<MuteSpan> MeetMuteRules::muteSpans(const MuteGate* gate, MuteSpan::Channel channel,
                                                    bool closeOpenSpans) {
  if (!gate) return {};
  return muteSpans(gate->spanSnapshot(), channel, closeOpenSpans);
}

std::vector<MuteSpan> MeetMuteRules::muteSpans(const MuteGate::SpanSnapshot& snapshot,
                                                    MuteSpan::Channel channel, bool closeOpenSpans) {
  const double rate = snapshot.sampleRate;
  if (!(rate > 0)) return {};
  std::vector<MuteSpan> spans;
  spans.reserve(snapshot.spans.size());
  for (const auto& record : snapshot.spans) {
    if (record.endFrame) {
      if (record.startFrame >= *record.endFrame) continue;
      spans.push_back({channel, record.kind, double(record.startFrame) / rate, double(*record.endFrame) / rate});
    } else if (closeOpenSpans) {
      // An open span that starts at or past the input position has no audio yet, and closing it
      // there would give an empty or reversed span.
      if (record.startFrame >= snapshot.inputPosition) continue;
      spans.push_back({channel, record.kind, double(record.startFrame) / rate, double(snapshot.inputPosition) / rate});
    } else {
      spans.push_back({channel, record.kind, double(record.startFrame) / rate, std::nullopt});
    }
  }
  return spans;
}

}  // namespace ostrel
