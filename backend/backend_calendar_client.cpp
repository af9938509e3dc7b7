/*
 * Asks the backend for calendar events, either by a window number or by a date range, and gives
 * back decoded events or a typed failure. The two public calls only build a path and a query; the
 * shared fetch adds the bearer token, sends the request and sorts the answer. A failure at any
 * step ends the call there, without a second attempt.
 */
#include "backend/backend_calendar_client.h"

#include <QUrlQuery>

#include "backend/backend_base_url.h"
#include "backend/calendar_event_decoding.h"
#include "platform/json/json_dates.h"

namespace ostrel {

QCoro::Task<CalendarResult> BackendCalendarClient::nextEvents(int window) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("window"), QString::number(window));
  auto fetching = fetch(QStringLiteral("api/calendar/next"), query);
  co_return co_await fetching;
}

QCoro::Task<CalendarResult> BackendCalendarClient::events(platform::Date from, platform::Date to) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("from"), QString::fromStdString(platform::json::iso8601(from)));
  query.addQueryItem(QStringLiteral("to"), QString::fromStdString(platform::json::iso8601(to)));
  auto fetching = fetch(QStringLiteral("api/calendar/events"), query);
  co_return co_await fetching;
}

QCoro::Task<CalendarResult> BackendCalendarClient::fetch(QString path, QUrlQuery query) {
  // The token is read anew for each request, so a sign-in or sign-out between two calls takes
  // effect. Without one nothing is sent.
  std::optional<std::string> token = tokenProvider_();
  if (!token) co_return platform::fail(CalendarFailure(CalendarError::notSignedIn()));
  QUrl url = endpointURL(BackendSession::baseURL(), path);
  url.setQuery(query);
  // -1 stands in for a status, as no server has been asked yet.
  if (!url.isValid()) co_return platform::fail(CalendarFailure(CalendarError::badResponse(-1)));
  platform::web::UrlRequest request;
  request.url = url;
  request.setHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*token));
  auto sending = urlSession_.data(std::move(request));
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) co_return platform::fail(CalendarFailure(response.error()));
  // Just 200 leads to decoding: 204 ends as badResponse(204) and 503 as server. An answer that
  // carries no status skips this block and is decoded.
  if (response->status && *response->status != 200) {
    int status = *response->status;
    if (status == 401) co_return platform::fail(CalendarFailure(CalendarError::unauthorized()));
    if (status >= 500 && status <= 599) co_return platform::fail(CalendarFailure(CalendarError::server()));
    co_return platform::fail(CalendarFailure(CalendarError::badResponse(status)));
  }
  auto events = decodeNextEventsResponse(response->body, zone_);
  if (!events) co_return platform::fail(CalendarFailure(events.error()));
  co_return std::move(*events);
}

}  // namespace ostrel
