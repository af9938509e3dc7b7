#pragma once

#include <qcoro/qcorotask.h>

#include <variant>
#include <vector>

#include "library/model/calendar_event.h"
#include "platform/core/date.h"
#include "platform/json/json_reading.h"
#include "platform/web/url_session.h"

namespace ostrel {

// The calendar client's own failures; no message text (callers choose the words).
struct CalendarError {
  enum class Kind { badResponse, notSignedIn, unauthorized, server };
  Kind kind = Kind::badResponse;
  int status = 0;  // badResponse: the HTTP status, or -1 when no URL could be formed

  static CalendarError badResponse(int status) { return {Kind::badResponse, status}; }
  static CalendarError notSignedIn() { return {Kind::notSignedIn, 0}; }
  static CalendarError unauthorized() { return {Kind::unauthorized, 0}; }
  static CalendarError server() { return {Kind::server, 0}; }
  bool operator==(const CalendarError&) const = default;
};

// Transport and decoding failures reach the caller unchanged beside the client's own.
using CalendarFailure = std::variant<CalendarError, platform::web::UrlError, platform::json::DecodingError>;
using CalendarResult = platform::Result<std::vector<CalendarEvent>, CalendarFailure>;

// How the next-event store reaches the calendar.
class CalendarService {
 public:
  virtual ~CalendarService() = default;
  // The events of the next `window` minutes, in the backend's order.
  virtual QCoro::Task<CalendarResult> nextEvents(int window) = 0;
  virtual QCoro::Task<CalendarResult> events(platform::Date from, platform::Date to) = 0;
};

}  // namespace ostrel
