/*
 * Decodes the calendar events answer into CalendarEvent values. Each element passes through
 * decodeCalendarEvent(), which insists on a readable start and end and on a title that is a string
 * if given, and treats the remaining fields leniently. An event that breaks those rules is dropped
 * without failing the list. The whole answer fails only when the body is not a JSON object or its
 * "events" is missing or not an array.
 */
#include "backend/calendar_event_decoding.h"

#include <QDate>
#include <QDateTime>

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/json/json_dates.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

// A JSON array whose elements that fail to decode are dropped, the rest kept in order.
template <typename T>
platform::Result<std::vector<T>, platform::json::DecodingError> decodeLossyArray(
    const platform::json::Json& value,
    const std::function<platform::Result<T, platform::json::DecodingError>(const platform::json::Json&)>& decode) {
  // Only a value that is not an array fails. With one bad element out of three the other two are
  // returned, and with nothing but bad ones the result is an empty list, not an error.
  if (!value.is_array()) return platform::fail(platform::json::DecodingError{"expected an array"});
  std::vector<T> elements;
  for (const auto& element : value) {
    auto decoded = decode(element);
    if (decoded) elements.push_back(std::move(*decoded));
  }
  return elements;
}

// All or nothing, unlike decodeLossyArray(): ["a", 1] gives an empty list, not ["a"].
std::vector<std::string> stringsOr(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return {};
  std::vector<std::string> strings;
  for (const auto& element : *it) {
    if (!element.is_string()) return {};
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

// A value of another type counts as missing, so it cannot fail the event.
std::optional<std::string> optionalString(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Used for identifiers, where an empty string must not pass for an ID.
std::optional<std::string> nonEmptyString(const Json& object, const char* key) {
  auto text = optionalString(object, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// A missing or null status means no answer yet, needsAction. A value that is present but not
// recognised becomes unknown instead, and the comparison is case-sensitive, so "Accepted" is
// unknown.
CalendarResponseStatus responseStatus(const Json& object) {
  auto it = object.find("responseStatus");
  if (it == object.end() || it->is_null()) return CalendarResponseStatus::needsAction;
  if (!it->is_string()) return CalendarResponseStatus::unknown;
  const auto& text = it->get_ref<const std::string&>();
  if (text == "accepted") return CalendarResponseStatus::accepted;
  if (text == "declined") return CalendarResponseStatus::declined;
  if (text == "tentative") return CalendarResponseStatus::tentative;
  if (text == "needsAction") return CalendarResponseStatus::needsAction;
  return CalendarResponseStatus::unknown;
}

// Stricter about the name than decodeParticipant(): a number there rejects the organizer, while a
// participant merely loses the name. Missing and null names are accepted by both.
platform::Result<CalendarPerson, DecodingError> decodePerson(const Json& value) {
  if (!value.is_object()) return platform::fail(DecodingError{"organizer: not an object"});
  auto email = value.find("email");
  if (email == value.end() || !email->is_string()) return platform::fail(DecodingError{"organizer: email"});
  CalendarPerson person{email->get<std::string>(), std::nullopt};
  if (auto name = value.find("name"); name != value.end() && !name->is_null()) {
    if (!name->is_string()) return platform::fail(DecodingError{"organizer: name"});
    person.name = name->get<std::string>();
  }
  return person;
}

platform::Result<CalendarParticipant, DecodingError> decodeParticipant(const Json& value) {
  if (!value.is_object()) return platform::fail(DecodingError{"participant: not an object"});
  auto email = value.find("email");
  if (email == value.end() || !email->is_string()) return platform::fail(DecodingError{"participant: email"});
  return CalendarParticipant{email->get<std::string>(), optionalString(value, "name"), responseStatus(value)};
}

}  // namespace

// Tries a full timestamp first, then one with fractional seconds if there is a dot, and a plain
// day last. The flag in the result tells the caller which form matched: false for an instant, true
// for a day.
std::optional<CalendarDate> parseCalendarDate(std::string_view text, const QTimeZone& zone) {
  if (auto instant = platform::json::parseIso8601(text, false)) return CalendarDate{*instant, false};
  if (text.find('.') != std::string_view::npos) {
    if (auto instant = platform::json::parseIso8601(text, true)) return CalendarDate{*instant, false};
  }
  // The day form has exactly ten bytes, so "2025-6-2" with its eight is refused.
  if (text.size() != 10) return std::nullopt;
  QDate day = QDate::fromString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                QStringLiteral("yyyy-MM-dd"));
  if (!day.isValid()) return std::nullopt;
  // A plain day starts in the given zone, not in UTC: 2025-06-02 in Asia/Tokyo becomes
  // 2025-06-01T15:00:00Z. startOfDay() also copes with days whose midnight is skipped by a clock
  // change.
  QDateTime midnight = day.startOfDay(zone);
  return CalendarDate{platform::Date::fromUnixSeconds(static_cast<double>(midnight.toSecsSinceEpoch())), true};
}

platform::Result<CalendarEvent, DecodingError> decodeCalendarEvent(const Json& value, const QTimeZone& zone) {
  if (!value.is_object()) return platform::fail(DecodingError{"event: not an object"});
  CalendarEvent event;
  // A missing or null title leaves the member at its default; only a value of another type rejects
  // the event.
  if (auto title = value.find("title"); title != value.end() && !title->is_null()) {
    if (!title->is_string()) return platform::fail(DecodingError{"event: title is not a string"});
    event.title = title->get<std::string>();
  }
  auto start = value.find("start");
  auto end = value.find("end");
  if (start == value.end() || !start->is_string()) return platform::fail(DecodingError{"event: start"});
  if (end == value.end() || !end->is_string()) return platform::fail(DecodingError{"event: end"});
  // get_ref throws on a value of another type, so the string checks above must stay before these
  // calls.
  auto startDate = parseCalendarDate(start->get_ref<const std::string&>(), zone);
  auto endDate = parseCalendarDate(end->get_ref<const std::string&>(), zone);
  if (!startDate || !endDate) return platform::fail(DecodingError{"start: start/end を日付として解釈できません"});
  event.start = startDate->date;
  event.end = endDate->date;
  // Taken from the start alone; the form of the end has no influence.
  event.isAllDay = startDate->dateOnly;
  event.attendees = stringsOr(value, "attendees");
  event.attendeeNames = stringsOr(value, "attendeeNames");
  event.hangoutLink = optionalString(value, "hangoutLink");
  if (auto attending = value.find("attending"); attending != value.end() && attending->is_boolean())
    event.attending = attending->get<bool>();
  event.rooms = stringsOr(value, "rooms");
  if (auto organizer = value.find("organizer"); organizer != value.end()) {
    // An organizer that cannot be decoded is left unset and the event is kept.
    if (auto person = decodePerson(*organizer)) event.organizer = *person;
  }
  if (auto participants = value.find("participants"); participants != value.end()) {
    auto list = decodeLossyArray<CalendarParticipant>(*participants, decodeParticipant);
    // A value that is not an array leaves the participants at their default, while a bad entry
    // within an array costs only that entry.
    if (list) event.participants = std::move(*list);
  }
  event.location = optionalString(value, "location");
  // Empty IDs become absent here, but an empty location or hangoutLink is kept as an empty string.
  event.googleEventID = nonEmptyString(value, "id");
  event.recurringEventID = nonEmptyString(value, "recurringEventId");
  event.iCalUID = nonEmptyString(value, "iCalUID");
  return event;
}

platform::Result<std::vector<CalendarEvent>, DecodingError> decodeNextEventsResponse(const QByteArray& body,
                                                                                    const QTimeZone& zone) {
  auto document = platform::json::parseDocument(std::string_view(body.constData(), body.size()));
  if (!document) return platform::fail(document.error());
  if (!document->is_object()) return platform::fail(DecodingError{"events: the body is not an object"});
  auto events = document->find("events");
  // A missing list is an error, whereas an empty one is a valid answer with no events.
  if (events == document->end()) return platform::fail(DecodingError{"events: missing"});
  // The zone is captured by reference, which is enough because the decoder is used only during
  // this call.
  return decodeLossyArray<CalendarEvent>(*events, [&zone](const Json& element) {
    return decodeCalendarEvent(element, zone);
  });
}

}  // namespace ostrel
