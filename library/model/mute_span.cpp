/*
 * Converts mute spans to and from JSON and fits them to the tracks they belong to. Channel and
 * kind travel as short texts, which the RawValues specializations parse for the field decoder. The
 * two span functions build new lists in input order and leave their input unchanged; both choose
 * the track limits by the span's channel.
 */
#include "library/model/mute_span.h"

#include <algorithm>

#include "library/model/json_fields.h"

namespace ostrel {

using platform::json::DecodingError;
using platform::json::Json;

// These texts are the stored form and must match the ones muteKindFromRaw accepts, or a written
// span could not be read back.
std::string_view rawValue(MuteKind kind) { return kind == MuteKind::manual ? "manual" : "meet"; }

std::optional<MuteKind> muteKindFromRaw(std::string_view raw) {
  if (raw == "manual") return MuteKind::manual;
  if (raw == "meet") return MuteKind::meet;
  return std::nullopt;
}

std::string_view rawValue(MuteSpan::Channel channel) { return channel == MuteSpan::Channel::mic ? "mic" : "speaker"; }

std::optional<MuteSpan::Channel> muteChannelFromRaw(std::string_view raw) {
  if (raw == "mic") return MuteSpan::Channel::mic;
  if (raw == "speaker") return MuteSpan::Channel::speaker;
  return std::nullopt;
}

// Has to be declared before the first use that would instantiate the template for this type, so it
// stands ahead of toJson and fromJson.
template <>
struct json_fields::RawValues<MuteSpan::Channel> {
  static constexpr const char* kName = "Channel";
  static std::optional<MuteSpan::Channel> parse(std::string_view raw) { return muteChannelFromRaw(raw); }
};

template <>
struct json_fields::RawValues<MuteKind> {
  static constexpr const char* kName = "MuteKind";
  static std::optional<MuteKind> parse(std::string_view raw) { return muteKindFromRaw(raw); }
};

namespace {

using json_fields::field;

constexpr auto kMuteSpanFields = std::tuple{
    field("channel", &MuteSpan::channel),
    field("kind", &MuteSpan::kind),
    field("start", &MuteSpan::start),
    field("end", &MuteSpan::end),
};

}  // namespace

Json MuteSpan::toJson() const { return json_fields::encode(*this, kMuteSpanFields); }

platform::Result<MuteSpan, DecodingError> MuteSpan::fromJson(const Json& object) {
  return json_fields::decode<MuteSpan>(object, "MuteSpan", kMuteSpanFields);
}

std::vector<MuteSpan> clipMuteSpans(const std::vector<MuteSpan>& spans, TrackWindow mic,
                                    std::optional<TrackWindow> speaker) {
  std::vector<MuteSpan> clipped;
  for (const MuteSpan& span : spans) {
    if (span.channel == MuteSpan::Channel::speaker && !speaker) continue;
    const TrackWindow window = span.channel == MuteSpan::Channel::mic ? mic : *speaker;
    // Limits the span to the window on the old time line; an open span runs to the window's end.
    // With a window of 10 to 40, an open span from 5 becomes 10 to 40 here and is stored as 0 to
    // 30.
    const double s = std::max(span.start, window.start);
    const double e = std::min(window.end, span.end.value_or(window.end));
    // Drops spans that lie outside the window or only touch its edge. The negated comparison also
    // drops a span whose start is not a number.
    if (!(s < e)) continue;
    clipped.push_back({span.channel, span.kind, s - window.start, e - window.start});
  }
  return clipped;
}

std::vector<MuteSpan> closeOpenMuteSpans(const std::vector<MuteSpan>& spans, std::optional<double> micEnd,
                                         std::optional<double> speakerEnd) {
  std::vector<MuteSpan> closed;
  for (const MuteSpan& span : spans) {
    // A span that already has an end passes through as it is, even if it reaches past the track's
    // end.
    if (span.end) {
      closed.push_back(span);
      continue;
    }
    const std::optional<double> trackEnd = span.channel == MuteSpan::Channel::mic ? micEnd : speakerEnd;
    // With a track end of 30, an open span from 12 is closed as 12 to 30, and one from 30 is
    // dropped because it would have no length.
    if (!trackEnd || !(span.start < *trackEnd)) continue;
    MuteSpan ended = span;
    ended.end = *trackEnd;
    closed.push_back(ended);
  }
  return closed;
}

}  // namespace ostrel
