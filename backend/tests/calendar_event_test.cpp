/*
 * Decodes calendar events from JSON text and builds the labels shown for them, with no network
 * involved. The time zone is an argument of the decoder, so the results don't depend on the
 * machine's own zone. Failures come at two levels: some bad fields fall back to a default, while a
 * bad title or date rejects the event, and a list then leaves that event out. The label tests skip
 * decoding and fill in the event's fields by hand.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/calendar_event_decoding.h"
#include "platform/json/json_dates.h"

namespace ostrel {
namespace {

using platform::json::Json;

// Nine hours ahead of UTC, so local midnight on 2 June is 15:00Z on 1 June.
const QTimeZone kTokyo("Asia/Tokyo");

platform::Date iso(const char* text) { return *platform::json::parseIso8601(text, true); }

// The text is parsed here, before the decoder runs, so it must be valid JSON; the result reports
// just what the decoder refuses.
platform::Result<CalendarEvent, platform::json::DecodingError> decode(const char* json) {
  return decodeCalendarEvent(Json::parse(json), kTokyo);
}

// The end date is the midnight at which the event stops, so 2 June to 3 June lasts 24 hours. A
// missing title gets the placeholder and a missing "attending" counts as true.
TEST(CalendarEventDecoding, DateOnlyEventsAreAllDayFromLocalMidnight) {
  auto event = decode(R"({"start":"2025-06-02","end":"2025-06-03"})");
  ASSERT_TRUE(event) << event.error().message;
  EXPECT_EQ(event->title, "(無題)");
  EXPECT_TRUE(event->isAllDay);
  EXPECT_EQ(event->start, iso("2025-06-01T15:00:00Z"));
  EXPECT_EQ(event->end, iso("2025-06-02T15:00:00Z"));
  EXPECT_TRUE(event->attending);
  EXPECT_TRUE(event->attendees.empty() && event->attendeeNames.empty() && event->rooms.empty() &&
              event->participants.empty());
  EXPECT_FALSE(event->hangoutLink || event->organizer || event->location || event->googleEventID ||
               event->recurringEventID || event->iCalUID);
}

TEST(CalendarEventDecoding, TheThreeDateForms) {
  struct Case {
    const char* start;
    const char* end;
    // Empty when the start must be refused; the row's allDay value is then not looked at. The
    // refused forms are a space in place of the T, month 13, and a time without a zone.
    std::optional<platform::Date> expectedStart;
    // Set by the form of the start: the first row has a date-only end and is still not an all-day
    // event.
    bool allDay;
  } cases[] = {
      {"2025-06-02T05:05:00Z", "2025-06-02", iso("2025-06-02T05:05:00Z"), false},
      {"2025-06-02T14:05:00.250+09:00", "2025-06-02T15:00:00Z", iso("2025-06-02T05:05:00.25Z"), false},
      {"2025-06-02T14:05:00+09:00", "2025-06-02T15:00:00Z", iso("2025-06-02T05:05:00Z"), false},
      {"2025-06-02 14:05", "2025-06-02T15:00:00Z", std::nullopt, false},
      {"2025-13-02", "2025-06-02T15:00:00Z", std::nullopt, false},
      {"2025-06-02T14:05:00", "2025-06-02T15:00:00Z", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Json value = {{"start", c.start}, {"end", c.end}};
    auto event = decodeCalendarEvent(value, kTokyo);
    if (!c.expectedStart) {
      ASSERT_FALSE(event) << c.start;
      // Searches for part of the message, so the decoder may add details around it.
      EXPECT_NE(event.error().message.find("start/end を日付として解釈できません"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(event) << c.start;
    EXPECT_EQ(event->start, *c.expectedStart) << c.start;
    EXPECT_EQ(event->isAllDay, c.allDay) << c.start;
  }
}

// One bad part can spoil its whole field but not the event: the 3 in "attendees" empties that
// list, and the 5 as a name drops the organizer. Participants are treated one by one, so the entry
// without an email goes and the other three stay.
TEST(CalendarEventDecoding, FieldsFallBackToTheirDefaultsOneByOne) {
  auto event = decode(R"({
    "title": null, "start": "2025-06-02T05:00:00Z", "end": "2025-06-02T06:00:00Z",
    "attendees": ["a@x", 3], "attendeeNames": ["A"], "hangoutLink": "", "attending": "no",
    "rooms": ["R"], "organizer": {"email": "o@x", "name": 5},
    "participants": [{"email": "p1@x", "responseStatus": "Accepted"}, {"name": "no mail"},
                     {"email": "p2@x", "name": "P2"}, {"email": "p3@x", "responseStatus": "declined"}],
    "location": " 本社 ", "id": "", "recurringEventId": "r1", "iCalUID": "u1", "extra": true})");
  ASSERT_TRUE(event) << event.error().message;
  EXPECT_EQ(event->title, "(無題)");
  EXPECT_TRUE(event->attendees.empty());
  EXPECT_EQ(event->attendeeNames, std::vector<std::string>{"A"});
  EXPECT_EQ(event->hangoutLink, "");  // kept, unlike an empty id
  EXPECT_TRUE(event->attending);
  EXPECT_FALSE(event->organizer);
  ASSERT_EQ(event->participants.size(), 3u);
  // "Accepted" with a capital is not the known value, so it becomes unknown. A status that is
  // absent becomes needsAction instead, as for p2.
  EXPECT_EQ(event->participants[0].responseStatus, CalendarResponseStatus::unknown);
  EXPECT_EQ(event->participants[1].email, "p2@x");
  EXPECT_EQ(event->participants[1].responseStatus, CalendarResponseStatus::needsAction);
  EXPECT_EQ(event->participants[2].responseStatus, CalendarResponseStatus::declined);
  // Decoding keeps the spaces; they are trimmed later, when the place label is built.
  EXPECT_EQ(event->location, " 本社 ");
  EXPECT_FALSE(event->googleEventID);
  EXPECT_EQ(event->recurringEventID, "r1");
  EXPECT_EQ(event->iCalUID, "u1");

  // A null title falls back to the placeholder, but a title of the wrong type fails the event, as
  // does a missing end.
  EXPECT_FALSE(decode(R"({"title": 3, "start": "2025-06-02", "end": "2025-06-03"})"));
  EXPECT_FALSE(decode(R"({"start": "2025-06-02"})"));
  auto declined = decode(R"({"start": "2025-06-02", "end": "2025-06-03", "attending": false})");
  ASSERT_TRUE(declined);
  EXPECT_FALSE(declined->attending);
}

// The event starting "tomorrow" is left out and its neighbours keep their order. The response as a
// whole fails when it isn't JSON, isn't an object, or has no "events" array, whereas an empty
// array is a valid answer.
TEST(CalendarEventDecoding, AListDropsOnlyTheEventsThatFail) {
  auto events = decodeNextEventsResponse(R"({"events":[
      {"title":"A","start":"2025-06-02T05:00:00Z","end":"2025-06-02T06:00:00Z"},
      {"title":"bad","start":"tomorrow","end":"2025-06-02T06:00:00Z"},
      {"title":"B","start":"2025-06-02","end":"2025-06-03"}]})",
                                         kTokyo);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].title, "A");
  EXPECT_EQ((*events)[1].title, "B");
  auto empty = decodeNextEventsResponse(R"({"events":[]})", kTokyo);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(decodeNextEventsResponse(R"({"items":[]})", kTokyo));
  EXPECT_FALSE(decodeNextEventsResponse(R"({"events":{}})", kTokyo));
  EXPECT_FALSE(decodeNextEventsResponse("[]", kTokyo));
  EXPECT_FALSE(decodeNextEventsResponse("<html>", kTokyo));
}

// The event lasts 70 minutes. One second after the start 69 minutes 59 seconds remain, which
// rounds up to 1時間10分, and 30 seconds before the start gives あと1分. On a full hour the minutes are
// left out. At -70 * 60 the time is exactly the end and nothing remains to count.
TEST(CalendarEventLabels, CountdownRoundsUpToWholeMinutes) {
  CalendarEvent event;
  event.start = iso("2025-06-02T05:00:00Z");
  event.end = iso("2025-06-02T06:10:00Z");
  struct Case {
    // Negative once the event has started; the sign is turned round when the current time is
    // worked out from the start.
    double secondsBeforeStart;
    const char* label;
  } cases[] = {{59 * 60, "あと59分"}, {60 * 60, "あと1時間"}, {61 * 60, "あと1時間1分"}, {30, "あと1分"},
               {120 * 60, "あと2時間"}, {-1, "残り1時間10分"}, {-65 * 60, "残り5分"}, {-70 * 60, "まもなく"}};
  for (const Case& c : cases)
    EXPECT_EQ(event.countdownLabel(event.start.addingSeconds(-c.secondsBeforeStart)), c.label) << c.secondsBeforeStart;
}

TEST(CalendarEventLabels, PlaceParticipantsAndNames) {
  CalendarEvent event;
  // The first room is just a space, a tab and a full-width space, so it is skipped. "A" is shown
  // and " B " is the one other room counted.
  event.rooms = {" \t\u3000", "A", " B "};
  EXPECT_EQ(event.placeLabel(), "A ほか 1");
  event.rooms = {"\n"};
  EXPECT_EQ(event.placeLabel(), "\n");  // a line break is not blank for a room
  event.rooms = {};
  // For a location a line break does count as blank, so neither a label nor details result.
  event.location = "  \n";
  EXPECT_FALSE(event.placeLabel());
  EXPECT_FALSE(event.hasDetails());
  event.location = " 本社 ";
  EXPECT_EQ(event.placeLabel(), "本社");
  EXPECT_TRUE(event.hasDetails());

  using S = CalendarResponseStatus;
  event.participants = {{"d@x", {}, S::declined}, {"t@x", {}, S::tentative}, {"a1@x", {}, S::accepted},
                        {"u@x", {}, S::unknown}, {"a2@x", {}, S::accepted}};
  // Five answers fold into three counts: two accepted, with the declined, tentative and unknown
  // ones sharing the other two as 1 and 2.
  EXPECT_EQ(event.responseCounts(), (CalendarResponseCounts{2, 1, 2}));
  // Accepted come first and tentative next, whatever the input order. The second value is how many
  // were cut off: 5 - 3 = 2.
  auto [taken, left] = event.sortedParticipants(3);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].email, "a1@x");
  EXPECT_EQ(taken[1].email, "a2@x");
  EXPECT_EQ(taken[2].email, "t@x");
  EXPECT_EQ(left, 2);
  // A negative limit acts like zero: nobody is taken and all five are left over.
  auto none = event.sortedParticipants(-1);
  EXPECT_TRUE(none.first.empty());
  EXPECT_EQ(none.second, 5);

  // A blank name falls back to the part of the address before the @. Without an @ the whole text
  // is used, and "@x" gives an empty name.
  EXPECT_EQ(calendarDisplayName(std::string("   "), "sato@example.com"), "sato");
  EXPECT_EQ(calendarDisplayName(std::string(" 佐藤 "), "sato@example.com"), "佐藤");
  EXPECT_EQ(calendarDisplayName(std::nullopt, "nobody"), "nobody");
  EXPECT_EQ(calendarDisplayName(std::nullopt, "@x"), "");
  // A missing part is skipped together with its separator, but an empty string is joined like any
  // other, which leaves the dot at the end.
  EXPECT_EQ(joinedWithMiddleDot("10:00", std::nullopt, ""), "10:00 · ");
}

}  // namespace
}  // namespace ostrel
