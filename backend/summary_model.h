#pragma once

#include <QTimeZone>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/model/summarization_error.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/recording_summary.h"
#include "library/model/summary_meeting_info.h"
#include "platform/json/json_reading.h"

namespace ostrel {

enum class SummaryStyle { general, minutes, success, followup };
std::string_view rawValue(SummaryStyle style);
std::optional<SummaryStyle> summaryStyleFromRaw(std::string_view raw);

// The data of the stream's final "done" event, as a summary (style left absent).
platform::Result<RecordingSummary, platform::json::DecodingError> decodeSummarizeDoneEvent(std::string_view data);

// `restart`: the stream starts over after an attempt that ended without its done, so the
// chunks delivered so far are withdrawn and the next ones begin the text anew.
struct SummarizeEvent {
  enum class Kind { chunk, done, restart };
  Kind kind = Kind::chunk;
  std::string text;          // chunk
  RecordingSummary summary;  // done
  static SummarizeEvent chunk(std::string text) { return {Kind::chunk, std::move(text), {}}; }
  static SummarizeEvent done(RecordingSummary summary) { return {Kind::done, {}, std::move(summary)}; }
  static SummarizeEvent restart() { return {Kind::restart, {}, {}}; }
};

// The meeting information of a recording: the title only when a calendar event, the
// Meet meeting or the user gave it (200 UTF-16 units), at most 50 attendees of 64 units.
SummaryMeetingInfo summaryMeetingInfo(const RecordingMeta& meta);
bool sameTitleAndAttendees(const SummaryMeetingInfo& a, const SummaryMeetingInfo& b);
// The form sent with a request: "startedAt" in local time with the zone's offset.
platform::json::Json summaryMeetingInfoWire(const SummaryMeetingInfo& info, const QTimeZone& zone);
// "2025-06-02T14:05:00+09:00", or "...Z" at offset zero.
std::string iso8601WithOffset(platform::Date date, const QTimeZone& zone);

// The prefix of whole characters within `limit` UTF-16 units, trimmed when it was cut.
std::string clippedToUTF16(std::string_view text, std::ptrdiff_t limit);

// Runs of non-white-space joined by single spaces, cut to 64 scalars; nothing when empty.
std::optional<std::string> normalizedCounterpartyName(std::string_view name);
// Normalised, without repeats (first wins), at most 200.
std::vector<std::string> normalizedCounterpartyNames(const std::vector<std::string>& names);

}  // namespace ostrel
