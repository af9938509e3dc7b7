/*
 * Declares the calendar service that reaches the backend over HTTP, with both queries going
 * through one private fetch.
 */
#pragma once

#include <QTimeZone>
#include <QUrlQuery>

#include "backend/backend_session.h"
#include "backend/calendar_service.h"

namespace ostrel {

// "api/calendar/next?window=" and "api/calendar/events?from=&to=". No state, no retries.
class BackendCalendarClient : public CalendarService {
 public:
  BackendCalendarClient(TokenProvider tokenProvider, platform::web::UrlSession& urlSession,
                        QTimeZone zone = QTimeZone::systemTimeZone())
      : tokenProvider_(std::move(tokenProvider)), urlSession_(urlSession), zone_(std::move(zone)) {}

  QCoro::Task<CalendarResult> nextEvents(int window) override;
  QCoro::Task<CalendarResult> events(platform::Date from, platform::Date to) override;

 private:
  QCoro::Task<CalendarResult> fetch(QString path, QUrlQuery query);

  TokenProvider tokenProvider_;
  // Not owned: it must outlive this client and the tasks still waiting on it.
  platform::web::UrlSession& urlSession_;
  // Handed to the decoder with each reply; the system zone unless the caller passes another.
  QTimeZone zone_;
};

}  // namespace ostrel
