#pragma once

#include <qcoro/qcorotask.h>

#include <variant>

#include "backend/backend_session.h"
#include "backend/live_recording_report.h"
#include "platform/web/url_session.h"

namespace ostrel {

// Whether a failed report is dropped (rejected) or kept for a later attempt.
struct LiveRecordingReportError {
  enum class Kind { rejected, server, notSignedIn, unauthorized };
  Kind kind = Kind::server;
  int status = 0;  // rejected and server: the HTTP status, -1 when there was none

  static LiveRecordingReportError rejected(int status) { return {Kind::rejected, status}; }
  static LiveRecordingReportError server(int status) { return {Kind::server, status}; }
  static LiveRecordingReportError notSignedIn() { return {Kind::notSignedIn, 0}; }
  static LiveRecordingReportError unauthorized() { return {Kind::unauthorized, 0}; }
  bool operator==(const LiveRecordingReportError&) const = default;
};

// Transport failures reach the caller unchanged.
using LiveRecordingSendFailure = std::variant<LiveRecordingReportError, platform::web::UrlError>;
using LiveRecordingSendResult = platform::Result<void, LiveRecordingSendFailure>;

class LiveRecordingAPI {
 public:
  virtual ~LiveRecordingAPI() = default;
  virtual QCoro::Task<LiveRecordingSendResult> send(LiveRecordingReport report) = 0;
};

// POST "api/recordings/live". No retries: those are the reporter's.
class BackendLiveRecordingClient : public LiveRecordingAPI {
 public:
  BackendLiveRecordingClient(TokenProvider tokenProvider, std::function<void()> unauthorizedHandler,
                             platform::web::UrlSession& urlSession)
      : tokenProvider_(std::move(tokenProvider)),
        unauthorizedHandler_(std::move(unauthorizedHandler)),
        urlSession_(urlSession) {}

  QCoro::Task<LiveRecordingSendResult> send(LiveRecordingReport report) override;

 private:
  TokenProvider tokenProvider_;
  std::function<void()> unauthorizedHandler_;
  platform::web::UrlSession& urlSession_;
};

}  // namespace ostrel
