/*
 * Derives labels, counts, an identifier and Meet codes from the fields of a calendar event.
 * Results are computed afresh on each call and the event is left unchanged; sorting works on a
 * copy. The blank-room test feeds the place label, which in turn helps decide whether the event
 * has details to show.
 */
#include "library/model/calendar_event.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "platform/json/json_writer.h"
#include "platform/text/whitespace.h"

namespace ostrel {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isCodeNeighbour(char c) { return isLower(c) || c == '-'; }

// The caller guarantees 12 bytes from `pos`. Hyphens at 3 and 8 leave groups of three, four and
// three letters.
bool codeAt(const std::string& text, std::size_t pos) {
  static constexpr std::size_t kHyphens[] = {3, 8};
  for (std::size_t i = 0; i < 12; ++i) {
    char c = text[pos + i];
    bool hyphen = i == kHyphens[0] || i == kHyphens[1];
    if (hyphen ? c != '-' : !isLower(c)) return false;
  }
  return true;
}

// Space separators (the ideographic space among them) and tabs; line breaks are not blank.
bool isBlankRoomCharacter(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// An empty room is blank. Malformed UTF-8 makes U8_NEXT yield a negative value, so such a room
// counts as not blank and is kept.
bool isBlankRoom(const std::string& room) {
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(room.data());
  const auto length = static_cast<int32_t>(room.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !isBlankRoomCharacter(c)) return false;
  }
  return true;
}

// The remaining statuses share one rank, so the stable sort leaves them in their given order among
// themselves.
int sortKey(CalendarResponseStatus status) {
  switch (status) {
    case CalendarResponseStatus::accepted: return 0;
    case CalendarResponseStatus::declined: return 2;
    default: return 1;
  }
}

}  // namespace

std::string CalendarEvent::countdownLabel(platform::Date now) const {
  std::string prefix;
  platform::Date target;
  // The start is inclusive and the end exclusive: at exactly `end` the event already counts as
  // over.
  if (now >= start && now < end) {
    prefix = "残り";
    target = end;
  } else if (start > now) {
    prefix = "あと";
    target = start;
  } else {
    return "まもなく";
  }
  // Rounds up, and the target lies after `now`, so the count is at least 1. With 61 seconds left
  // it is 2 minutes; with 3541 it is 60, which reads as one hour without minutes.
  auto minutes = static_cast<long long>(std::ceil(target.secondsSince(now) / 60.0));
  if (minutes <= 59) return prefix + std::to_string(minutes) + "分";
  long long hours = minutes / 60;
  long long rest = minutes % 60;
  if (rest == 0) return prefix + std::to_string(hours) + "時間";
  return prefix + std::to_string(hours) + "時間" + std::to_string(rest) + "分";
}

std::optional<std::string> CalendarEvent::placeLabel() const {
  std::vector<const std::string*> kept;
  for (const std::string& room : rooms) {
    if (!isBlankRoom(room)) kept.push_back(&room);
  }
  if (kept.size() == 1) return *kept[0];
  // Three kept rooms give the first one and the number 2.
  if (kept.size() > 1) return *kept[0] + " ほか " + std::to_string(kept.size() - 1);
  if (location) {
    std::string trimmed = platform::text::trimWhitespace(*location);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

CalendarResponseCounts CalendarEvent::responseCounts() const {
  CalendarResponseCounts counts;
  for (const CalendarParticipant& participant : participants) {
    if (participant.responseStatus == CalendarResponseStatus::accepted) ++counts.accepted;
    else if (participant.responseStatus == CalendarResponseStatus::declined) ++counts.declined;
    else ++counts.other;
  }
  return counts;
}

std::pair<std::vector<CalendarParticipant>, int> CalendarEvent::sortedParticipants(int limit) const {
  std::vector<CalendarParticipant> sorted = participants;
  std::stable_sort(sorted.begin(), sorted.end(), [](const CalendarParticipant& a, const CalendarParticipant& b) {
    return sortKey(a.responseStatus) < sortKey(b.responseStatus);
  });
  // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge size.
  // Five participants with limit 3 return three and a remainder of 2.
  auto taken = std::min<std::size_t>(sorted.size(), static_cast<std::size_t>(std::max(limit, 0)));
  sorted.resize(taken);
  return {std::move(sorted), static_cast<int>(participants.size() - taken)};
}

bool CalendarEvent::hasDetails() const { return placeLabel() || organizer || !participants.empty(); }

std::string calendarDisplayName(const std::optional<std::string>& name, const std::string& email) {
  if (name) {
    std::string trimmed = platform::text::trimWhitespace(*name);
    if (!trimmed.empty()) return trimmed;
  }
  // Without an "@", find returns npos and the whole address is returned.
  return email.substr(0, email.find('@'));
}

std::string joinedWithMiddleDot(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                const std::optional<std::string>& c) {
  std::string joined;
  // A flag rather than a test for an empty `joined`: a present but empty first text must still be
  // followed by the separator.
  bool first = true;
  for (const auto* part : {&a, &b, &c}) {
    if (!*part) continue;
    if (!first) joined += " · ";
    joined += **part;
    first = false;
  }
  return joined;
}

// Changing the title, a time or the link changes the id.
std::string CalendarEvent::id() const {
  using platform::json::swiftDescription;
  return swiftDescription(start.unixSeconds()) + "-" + swiftDescription(end.unixSeconds()) + "-" + title + "-" +
         hangoutLink.value_or("");
}

std::optional<std::string> firstMeetCode(const std::optional<std::string>& text) {
  if (!text || text->size() < 12) return std::nullopt;
  const std::string& s = *text;
  for (std::size_t pos = 0; pos + 12 <= s.size(); ++pos) {
    // Digits and capitals are no neighbours: "/abc-defg-hij?" matches at 1, while "xabc-defg-hij"
    // gives nothing.
    if (pos > 0 && isCodeNeighbour(s[pos - 1])) continue;
    if (pos + 12 < s.size() && isCodeNeighbour(s[pos + 12])) continue;
    if (codeAt(s, pos)) return s.substr(pos, 12);
  }
  return std::nullopt;
}

}  // namespace ostrel
