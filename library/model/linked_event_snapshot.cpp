/*
 * Turns a calendar event into a snapshot that stands on its own, and carries that snapshot to and
 * from JSON. fromEvent copies the values, so later changes to the event don't reach the snapshot.
 * One field table per type drives both encoding and decoding, which keeps the keys the same in
 * both directions.
 */
#include "library/model/linked_event_snapshot.h"

#include "library/model/json_fields.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

// Strips one listed space at a time from the front until nothing is left or another character
// shows up. Empty text counts as blank, so a room without a name is dropped as well.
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

using json_fields::field;

constexpr auto kPersonFields = std::tuple{
    field("email", &LinkedEventPerson::email),
    field("name", &LinkedEventPerson::name),
};

constexpr auto kSnapshotFields = std::tuple{
    field("googleEventID", &LinkedEventSnapshot::googleEventID),
    field("title", &LinkedEventSnapshot::title),
    field("start", &LinkedEventSnapshot::start),
    field("end", &LinkedEventSnapshot::end),
    field("meetCode", &LinkedEventSnapshot::meetCode),
    field("participants", &LinkedEventSnapshot::participants),
    field("organizer", &LinkedEventSnapshot::organizer),
    field("rooms", &LinkedEventSnapshot::rooms),
    field("recurringEventID", &LinkedEventSnapshot::recurringEventID),
    field("iCalUID", &LinkedEventSnapshot::iCalUID),
};

}  // namespace

Json LinkedEventPerson::toJson() const { return json_fields::encode(*this, kPersonFields); }

platform::Result<LinkedEventPerson, DecodingError> LinkedEventPerson::fromJson(const Json& object) {
  return json_fields::decode<LinkedEventPerson>(object, "LinkedEventPerson", kPersonFields);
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
  // Makes the list present before filling it, so an event without participants gives an empty
  // list, which compares unequal to an absent one.
  snapshot.participants.emplace();
  for (const CalendarParticipant& participant : event.participants) {
    snapshot.participants->push_back({participant.email, participant.name});
  }
  if (event.organizer) snapshot.organizer = LinkedEventPerson{event.organizer->email, event.organizer->name};
  std::vector<std::string> rooms;
  for (const std::string& room : event.rooms) {
    if (!isBlank(room)) rooms.push_back(room);
  }
  // Unlike participants, rooms stay absent when none is left after the blank ones are dropped.
  // Rooms " " and "A1" give a list with just "A1".
  if (!rooms.empty()) snapshot.rooms = std::move(rooms);
  return snapshot;
}

Json LinkedEventSnapshot::toJson(DateCoding dates) const { return json_fields::encode(*this, kSnapshotFields, dates); }

platform::Result<LinkedEventSnapshot, DecodingError> LinkedEventSnapshot::fromJson(const Json& object,
                                                                                  DateCoding dates) {
  return json_fields::decode<LinkedEventSnapshot>(object, "LinkedEventSnapshot", kSnapshotFields, dates);
}

}  // namespace ostrel
