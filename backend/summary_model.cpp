/*
 * Turns the stream's final event into a summary and prepares the values that accompany a request.
 * Decoding checks the JSON member by member: a missing summary object or markdown fails at once,
 * while wrong types among optional members are gathered in one flag and fail at the end. On the
 * request side, meeting details and counterparty names are trimmed, cut to fixed limits and
 * stripped of blanks before they are put into wire form. Meeting texts are measured in UTF-16
 * units, counterparty names in Unicode scalars.
 */
#include "backend/summary_model.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "library/model/recording_meta.h"
#include "platform/text/utf16.h"
#include "platform/text/utf16_fitting.h"
#include "platform/text/whitespace.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

constexpr std::size_t kCounterpartyScalars = 64;
constexpr std::size_t kMaxCounterpartyNames = 200;

// Reads the length from the lead byte's high bits: 0xE3 >> 4 is 0xe, so three bytes. A stray
// continuation byte counts as one, which keeps the caller's loop moving forward.
std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;
}

// White space at either end vanishes too, and a name of nothing but white space gives an empty
// string.
std::string joinedRuns(std::string_view name) {
  std::string joined;
  for (const std::string& run : platform::text::splitAtWhitespace(name)) {
    if (!joined.empty()) joined += ' ';
    joined += run;
  }
  return joined;
}

// Steps from lead byte to lead byte, so a multi-byte character is never split. A sequence broken
// off at the end of the text can carry pos past it, hence the min.
std::string cutToScalars(const std::string& text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t scalars = 0; pos < text.size() && scalars < limit; ++scalars)
    pos += utf8SequenceLength(static_cast<unsigned char>(text[pos]));
  return text.substr(0, std::min(pos, text.size()));
}

// Missing and null both read as nothing and leave ok alone. A wrong type only ever sets ok to
// false, so one flag can serve several calls and be tested once.
std::optional<std::string> optionalStringMember(const Json& object, const char* key, bool& ok) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::string_view rawValue(SummaryStyle style) {
  switch (style) {
    case SummaryStyle::general: return "general";
    case SummaryStyle::minutes: return "minutes";
    case SummaryStyle::success: return "success";
    case SummaryStyle::followup: return "followup";
  }
  return "general";
}

// Compares against rawValue, so the spellings live in one place and the match is exact, case
// included. A new style must also join this list, or its name will not be recognised.
std::optional<SummaryStyle> summaryStyleFromRaw(std::string_view raw) {
  for (auto style : {SummaryStyle::general, SummaryStyle::minutes, SummaryStyle::success, SummaryStyle::followup}) {
    if (rawValue(style) == raw) return style;
  }
  return std::nullopt;
}

platform::Result<RecordingSummary, DecodingError> decodeSummarizeDoneEvent(std::string_view data) {
  auto document = platform::json::parseDocument(data);
  if (!document) return platform::fail(document.error());
  if (!document->is_object()) return platform::fail(DecodingError{"done: not an object"});
  const Json& event = *document;
  auto summaryObject = event.find("summary");
  if (summaryObject == event.end() || !summaryObject->is_object())
    return platform::fail(DecodingError{"done: summary"});
  auto markdown = summaryObject->find("markdown");
  if (markdown == summaryObject->end() || !markdown->is_string())
    return platform::fail(DecodingError{"done: summary.markdown"});
  // From here a wrong type no longer returns at once; it is noted and fails the whole event below.
  bool ok = true;
  RecordingSummary summary;
  summary.markdown = markdown->get<std::string>();
  summary.title = optionalStringMember(*summaryObject, "title", ok);
  summary.counterparty = decodeCounterpartyDecision(*summaryObject, "counterparty");
  summary.model = optionalStringMember(event, "model", ok);
  (void)optionalStringMember(event, "provider", ok);
  // The provider, reused and usage members are checked for type only; their values do not reach
  // the summary.
  if (auto reused = event.find("reused"); reused != event.end() && !reused->is_null() && !reused->is_boolean())
    ok = false;
  if (auto usage = event.find("usage"); usage != event.end() && !usage->is_null()) {
    if (!usage->is_object()) ok = false;
    else {
      for (const char* key : {"inputTokens", "outputTokens"}) {
        auto count = usage->find(key);
        // A count may be absent or null, but a fraction such as 12.5 fails the event.
        if (count != usage->end() && !count->is_null() && !count->is_number_integer()) ok = false;
      }
    }
  }
  if (!ok) return platform::fail(DecodingError{"done: a member has the wrong type"});
  return summary;
}

// A text already within the limit comes back untouched, outer white space included. Trimming after
// a cut removes a space left at the new end.
std::string clippedToUTF16(std::string_view text, std::ptrdiff_t limit) {
  if (static_cast<std::ptrdiff_t>(platform::text::Utf16::length(text)) <= limit) return std::string(text);
  return platform::text::trimWhitespace(platform::text::prefixFittingUTF16(limit, text));
}

SummaryMeetingInfo summaryMeetingInfo(const RecordingMeta& meta) {
  SummaryMeetingInfo info;
  info.startedAt = meta.createdAt;
  // A recording with no title source is treated like one with a default title: the request carries
  // no title.
  if (meta.titleSource && *meta.titleSource != RecordingTitleSource::default_) {
    std::string trimmed = platform::text::trimWhitespace(meta.title);
    if (!trimmed.empty()) info.title = clippedToUTF16(trimmed, 200);
  }
  std::vector<std::string> attendees;
  for (const std::string& name : meta.attendeeNames.value_or(std::vector<std::string>{})) {
    std::string trimmed = platform::text::trimWhitespace(name);
    if (trimmed.empty()) continue;
    // Tested after blanks are skipped, so blank names do not use up any of the 50 places.
    if (attendees.size() == 50) break;
    attendees.push_back(clippedToUTF16(trimmed, 64));
  }
  // Left absent rather than empty when no name remains, which keeps the member out of the wire
  // form.
  if (!attendees.empty()) info.attendees = std::move(attendees);
  return info;
}

// The start time is deliberately outside the comparison; two values that differ only there count
// as the same.
bool sameTitleAndAttendees(const SummaryMeetingInfo& a, const SummaryMeetingInfo& b) {
  return a.title == b.title && a.attendees == b.attendees;
}

std::string iso8601WithOffset(platform::Date date, const QTimeZone& zone) {
  // Floor rather than truncation keeps times before 1970 in the right second: -0.5 becomes -1, not
  // 0.
  auto seconds = static_cast<qint64>(std::floor(date.unixSeconds()));
  QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, zone);
  // The offset in force at this instant, so a zone with daylight saving gives different suffixes
  // in summer and winter.
  int offset = local.offsetFromUtc();
  std::string text = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString();
  if (offset == 0) return text + "Z";
  char suffix[16];
  // The sign is written separately, so the division works on the absolute value: -12600 seconds
  // gives 210 minutes, then "-03:30". Seconds within an offset minute are dropped.
  int minutes = std::abs(offset) / 60;
  std::snprintf(suffix, sizeof suffix, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text + suffix;
}

// Absent members are omitted, not written as null.
Json summaryMeetingInfoWire(const SummaryMeetingInfo& info, const QTimeZone& zone) {
  Json wire = Json::object();
  wire["startedAt"] = iso8601WithOffset(info.startedAt, zone);
  if (info.title) wire["title"] = *info.title;
  if (info.attendees) wire["attendees"] = *info.attendees;
  return wire;
}

std::optional<std::string> normalizedCounterpartyName(std::string_view name) {
  std::string joined = joinedRuns(name);
  if (joined.empty()) return std::nullopt;
  return cutToScalars(joined, kCounterpartyScalars);
}

std::vector<std::string> normalizedCounterpartyNames(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    std::string normalized = cutToScalars(joinedRuns(name), kCounterpartyScalars);
    if (normalized.empty()) continue;
    // Compared after joining and cutting, so names that differ only in spacing, or only beyond the
    // 64th scalar, count as one. The linear search stays cheap because the list stops at 200.
    if (std::find(kept.begin(), kept.end(), normalized) != kept.end()) continue;
    kept.push_back(std::move(normalized));
    if (kept.size() == kMaxCounterpartyNames) break;
  }
  return kept;
}

}  // namespace ostrel
