/*
 * Sends a live recording report to the backend as one POST and sorts the outcome, so that the
 * caller can tell a refused report from one that did not get through.
 */
#include "backend/backend_base_url.h"
#include "backend/live_recording_api.h"

namespace ostrel {

QCoro::Task<LiveRecordingSendResult> BackendLiveRecordingClient::send(LiveRecordingReport report) {
  using Error = LiveRecordingReportError;
  std::optional<std::string> token = tokenProvider_();
  if (!token) co_return platform::fail(LiveRecordingSendFailure(Error::notSignedIn()));
  std::optional<std::string> body = report.wireBody();
  // A report that gives no body ends as rejected, with -1 because no server has answered.
  if (!body) co_return platform::fail(LiveRecordingSendFailure(Error::rejected(-1)));
  platform::web::UrlRequest request;
  request.method = "POST";
  request.url = endpointURL(BackendSession::baseURL(), QStringLiteral("api/recordings/live"));
  request.setHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*token));
  request.setHeader("Content-Type", "application/json");
  request.body = QByteArray::fromStdString(*body);
  auto sending = urlSession_.data(std::move(request));
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) co_return platform::fail(LiveRecordingSendFailure(response.error()));
  // A missing status becomes -1, which matches none of the ranges below and ends as server(-1).
  int status = response->status.value_or(-1);
  if (status >= 200 && status <= 299) co_return LiveRecordingSendResult();
  if (status == 401) {
    if (unauthorizedHandler_) unauthorizedHandler_();
    co_return platform::fail(LiveRecordingSendFailure(Error::unauthorized()));
  }
  // 404 or 422 means the report itself was refused. 408 and 429 describe a passing condition, so
  // they end as server, together with 503.
  if (status >= 400 && status <= 499 && status != 408 && status != 429)
    co_return platform::fail(LiveRecordingSendFailure(Error::rejected(status)));
  co_return platform::fail(LiveRecordingSendFailure(Error::server(status)));
}

}  // namespace ostrel
