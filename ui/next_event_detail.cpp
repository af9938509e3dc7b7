#include "ui/next_event_detail.h"

namespace ostrel {

namespace {

constexpr size_t kRoomLimit = 5;
constexpr int kParticipantLimit = 8;

NextEventDetail::Participant row(const CalendarParticipant& p) {
  NextEventDetail::Participant r;
  r.name = calendarDisplayName(p.name, p.email);
  switch (p.responseStatus) {
    case CalendarResponseStatus::accepted:
      r.symbol = "checkmark.circle.fill";
      r.colour = "green";
      break;
    case CalendarResponseStatus::declined:
      r.symbol = "xmark.circle.fill";
      r.colour = "red";
      break;
    case CalendarResponseStatus::tentative:
      r.symbol = "questionmark.circle.fill";
      r.colour = "orange";
      break;
    case CalendarResponseStatus::needsAction:
    case CalendarResponseStatus::unknown:
      r.symbol = "circle";
      r.colour = "secondary";
      break;
  }
  return r;
}

}  // namespace

NextEventDetail NextEventDetail::of(const CalendarEvent& event) {
  NextEventDetail d;
  if (!event.rooms.empty()) {
    size_t shown = std::min(event.rooms.size(), kRoomLimit);
    d.rooms.assign(event.rooms.begin(), event.rooms.begin() + static_cast<long>(shown));
    if (event.rooms.size() > shown) d.roomsMore = "ほか " + std::to_string(event.rooms.size() - shown);
  } else if (auto label = event.placeLabel()) {
    d.place = *label;
  }
  if (event.organizer) d.organizer = calendarDisplayName(event.organizer->name, event.organizer->email);
  if (!event.participants.empty()) {
    auto counts = event.responseCounts();
    d.attendance = "参加 " + std::to_string(counts.accepted) + " · 未回答 " + std::to_string(counts.other) + " · 欠席 " +
                   std::to_string(counts.declined);
    auto [taken, left] = event.sortedParticipants(kParticipantLimit);
    for (const auto& p : taken) d.participants.push_back(row(p));
    if (left > 0) d.participantsMore = "ほか " + std::to_string(left) + " 人";
  }
  return d;
}

}  // namespace ostrel
