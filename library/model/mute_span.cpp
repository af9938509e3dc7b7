#include "library/model/mute_span.h"

#include <algorithm>

#include "library/model/json_fields.h"

namespace ostrel {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;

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

Json MuteSpan::toJson() const {
  Json object = Json::object();
  object["channel"] = std::string(rawValue(channel));
  object["kind"] = std::string(rawValue(kind));
  object["start"] = start;
  json_fields::putOptional(object, "end", end);
  return object;
}

platform::Result<MuteSpan, DecodingError> MuteSpan::fromJson(const Json& object) {
  ObjectReader reader(object, "MuteSpan");
  MuteSpan span;
  std::string channelText;
  OSTREL_DECODE(channelText, reader.string("channel"));
  auto channel = muteChannelFromRaw(channelText);
  if (!channel) return platform::fail(DecodingError{"Cannot initialize Channel from invalid String value " + channelText});
  span.channel = *channel;
  std::string kindText;
  OSTREL_DECODE(kindText, reader.string("kind"));
  auto kind = muteKindFromRaw(kindText);
  if (!kind) return platform::fail(DecodingError{"Cannot initialize MuteKind from invalid String value " + kindText});
  span.kind = *kind;
  OSTREL_DECODE(span.start, reader.number("start"));
  OSTREL_DECODE(span.end, reader.optionalNumber("end"));
  return span;
}

Json muteSpansToJson(const std::vector<MuteSpan>& spans) {
  Json array = Json::array();
  for (const MuteSpan& span : spans) array.push_back(span.toJson());
  return array;
}

std::vector<MuteSpan> clipMuteSpans(const std::vector<MuteSpan>& spans, TrackWindow mic,
                                    std::optional<TrackWindow> speaker) {
  std::vector<MuteSpan> clipped;
  for (const MuteSpan& span : spans) {
    if (span.channel == MuteSpan::Channel::speaker && !speaker) continue;
    const TrackWindow window = span.channel == MuteSpan::Channel::mic ? mic : *speaker;
    const double s = std::max(span.start, window.start);
    const double e = std::min(window.end, span.end.value_or(window.end));
    if (!(s < e)) continue;
    clipped.push_back({span.channel, span.kind, s - window.start, e - window.start});
  }
  return clipped;
}

std::vector<MuteSpan> closeOpenMuteSpans(const std::vector<MuteSpan>& spans, std::optional<double> micEnd,
                                         std::optional<double> speakerEnd) {
  std::vector<MuteSpan> closed;
  for (const MuteSpan& span : spans) {
    if (span.end) {
      closed.push_back(span);
      continue;
    }
    const std::optional<double> trackEnd = span.channel == MuteSpan::Channel::mic ? micEnd : speakerEnd;
    if (!trackEnd || !(span.start < *trackEnd)) continue;
    MuteSpan ended = span;
    ended.end = *trackEnd;
    closed.push_back(ended);
  }
  return closed;
}

}  // namespace ostrel
