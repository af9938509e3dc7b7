#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/model/calendar_event.h"

namespace ostrel {

// What the popover of one calendar event shows: where, who organises, who attends.
struct NextEventDetail {
  struct Participant {
    std::string name;
    std::string symbol;
    // "green", "red", "orange" or "secondary".
    std::string colour;
    bool operator==(const Participant&) const = default;
  };

  // The meeting-room block ("会議室"), at most five rooms and "ほか N".
  std::vector<std::string> rooms;
  std::optional<std::string> roomsMore;
  // "場所" when there are no rooms.
  std::optional<std::string> place;
  // "主催".
  std::optional<std::string> organizer;
  // "出欠": "参加 A · 未回答 B · 欠席 C".
  std::optional<std::string> attendance;
  std::vector<Participant> participants;
  // "ほか N 人".
  std::optional<std::string> participantsMore;

  bool hasRooms() const { return !rooms.empty(); }
  static NextEventDetail of(const CalendarEvent& event);
};

}  // namespace ostrel
