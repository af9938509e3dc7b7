#include "library/model/linked_event_snapshot.h"

#include "library/model/json_fields.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;

bool isBlank(const std::string& text) {
  // White space and line breaks, as far as room names carry them.
  static constexpr std::string_view kSpaces[] = {" ", "\t", "\n", "\r", "\v", "\f", "\u00A0", "\u3000",
                                                 "\u2028", "\u2029", "\u0085", "\u1680",
                                                 "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
                                                 "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F",
                                                 "\u205F"};
  std::string_view rest = text;
  while (!rest.empty()) {
    bool matched = false;
    for (std::string_view space : kSpaces) {
      if (rest.starts_with(space)) {
        rest.remove_prefix(space.size());
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

}  // namespace

Json LinkedEventPerson::toJson() const {
  Json object = Json::object();
  object["email"] = email;
  json_fields::putOptional(object, "name", name);
  return object;
}

platform::Result<LinkedEventPerson, DecodingError> LinkedEventPerson::fromJson(const Json& object) {
  ObjectReader reader(object, "LinkedEventPerson");
  LinkedEventPerson person;
  OSTREL_DECODE(person.email, reader.string("email"));
  OSTREL_DECODE(person.name, reader.optionalString("name"));
  return person;
}

LinkedEventSnapshot LinkedEventSnapshot::fromEvent(const CalendarEvent& event) {
  LinkedEventSnapshot snapshot;
  snapshot.googleEventID = event.googleEventID;
  snapshot.title = event.title;
  snapshot.start = event.start;
  snapshot.end = event.end;
  snapshot.recurringEventID = event.recurringEventID;
  snapshot.iCalUID = event.iCalUID;
  snapshot.meetCode = firstMeetCode(event.hangoutLink);
  snapshot.participants.emplace();
  for (const CalendarParticipant& participant : event.participants) {
    snapshot.participants->push_back({participant.email, participant.name});
  }
  if (event.organizer) snapshot.organizer = LinkedEventPerson{event.organizer->email, event.organizer->name};
  std::vector<std::string> rooms;
  for (const std::string& room : event.rooms) {
    if (!isBlank(room)) rooms.push_back(room);
  }
  if (!rooms.empty()) snapshot.rooms = std::move(rooms);
  return snapshot;
}

Json LinkedEventSnapshot::toJson(DateCoding dates) const {
  Json object = Json::object();
  json_fields::putOptional(object, "googleEventID", googleEventID);
  object["title"] = title;
  object["start"] = json_fields::encodeDate(start, dates);
  object["end"] = json_fields::encodeDate(end, dates);
  json_fields::putOptional(object, "meetCode", meetCode);
  if (participants) {
    Json list = Json::array();
    for (const LinkedEventPerson& person : *participants) list.push_back(person.toJson());
    object["participants"] = std::move(list);
  }
  if (organizer) object["organizer"] = organizer->toJson();
  json_fields::putOptional(object, "rooms", rooms);
  json_fields::putOptional(object, "recurringEventID", recurringEventID);
  json_fields::putOptional(object, "iCalUID", iCalUID);
  return object;
}

platform::Result<LinkedEventSnapshot, DecodingError> LinkedEventSnapshot::fromJson(const Json& object,
                                                                                  DateCoding dates) {
  ObjectReader reader(object, "LinkedEventSnapshot");
  LinkedEventSnapshot snapshot;
  OSTREL_DECODE(snapshot.googleEventID, reader.optionalString("googleEventID"));
  OSTREL_DECODE(snapshot.title, reader.string("title"));
  OSTREL_DECODE(snapshot.start, json_fields::readDate(reader, "start", dates));
  OSTREL_DECODE(snapshot.end, json_fields::readDate(reader, "end", dates));
  OSTREL_DECODE(snapshot.meetCode, reader.optionalString("meetCode"));
  OSTREL_DECODE(snapshot.participants,
                json_fields::readOptionalObjects<LinkedEventPerson>(reader, "participants", LinkedEventPerson::fromJson));
  OSTREL_DECODE(snapshot.organizer,
                json_fields::readOptionalObject<LinkedEventPerson>(reader, "organizer", LinkedEventPerson::fromJson));
  OSTREL_DECODE(snapshot.rooms, json_fields::readOptionalStrings(reader, "rooms"));
  OSTREL_DECODE(snapshot.recurringEventID, reader.optionalString("recurringEventID"));
  OSTREL_DECODE(snapshot.iCalUID, reader.optionalString("iCalUID"));
  return snapshot;
}

}  // namespace ostrel
