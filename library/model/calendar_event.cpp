#include "library/model/calendar_event.h"

#include "platform/json/json_writer.h"

namespace ostrel {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isCodeNeighbour(char c) { return isLower(c) || c == '-'; }

bool codeAt(const std::string& text, std::size_t pos) {
  static constexpr std::size_t kHyphens[] = {3, 8};
  for (std::size_t i = 0; i < 12; ++i) {
    char c = text[pos + i];
    bool hyphen = i == kHyphens[0] || i == kHyphens[1];
    if (hyphen ? c != '-' : !isLower(c)) return false;
  }
  return true;
}

}  // namespace

std::string CalendarEvent::id() const {
  using platform::json::swiftDescription;
  return swiftDescription(start.unixSeconds()) + "-" + swiftDescription(end.unixSeconds()) + "-" + title + "-" +
         hangoutLink.value_or("");
}

std::optional<std::string> firstMeetCode(const std::optional<std::string>& text) {
  if (!text || text->size() < 12) return std::nullopt;
  const std::string& s = *text;
  for (std::size_t pos = 0; pos + 12 <= s.size(); ++pos) {
    if (pos > 0 && isCodeNeighbour(s[pos - 1])) continue;
    if (pos + 12 < s.size() && isCodeNeighbour(s[pos + 12])) continue;
    if (codeAt(s, pos)) return s.substr(pos, 12);
  }
  return std::nullopt;
}

}  // namespace ostrel
