#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "library/model/date_coding.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

enum class MuteKind { manual, meet };

std::string_view rawValue(MuteKind kind);
std::optional<MuteKind> muteKindFromRaw(std::string_view raw);

// One muted span of one track, in seconds on that track's time line; open while `end`
// is absent.
struct MuteSpan {
  enum class Channel { mic, speaker };

  Channel channel = Channel::mic;
  MuteKind kind = MuteKind::manual;
  double start = 0;
  std::optional<double> end;

  bool operator==(const MuteSpan&) const = default;

  platform::json::Json toJson() const;
  static platform::Result<MuteSpan, platform::json::DecodingError> fromJson(const platform::json::Json& object);
};

std::string_view rawValue(MuteSpan::Channel channel);
std::optional<MuteSpan::Channel> muteChannelFromRaw(std::string_view raw);

// The kept part of a track, in seconds on its old time line.
struct TrackWindow {
  double start = 0;
  double end = 0;
};

// Cuts spans to the kept windows and moves them to the new time lines starting at 0;
// speaker spans go when there is no speaker window.
std::vector<MuteSpan> clipMuteSpans(const std::vector<MuteSpan>& spans, TrackWindow mic,
                                    std::optional<TrackWindow> speaker);

// Closes open spans at their track's end; an open span with no end or starting at or
// after it is dropped.
std::vector<MuteSpan> closeOpenMuteSpans(const std::vector<MuteSpan>& spans, std::optional<double> micEnd,
                                         std::optional<double> speakerEnd);

}  // namespace ostrel
