#pragma once

#include <QTimeZone>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "activity/activity_log_store.h"
#include "activity/activity_records.h"
#include "backend/backend_session.h"
#include "platform/clock/clock.h"
#include "platform/json/json_writer.h"
#include "platform/web/url_session.h"

namespace ostrel {

// A refusal of the backend, or a call that could not be made.
struct ActivityUploadError {
  enum class Kind { badResponse, notSignedIn, unauthorized };
  Kind kind = Kind::badResponse;
  int status = 0;
  std::optional<std::string> message;

  static ActivityUploadError badResponse(int status, std::optional<std::string> message = std::nullopt) {
    return {Kind::badResponse, status, std::move(message)};
  }
  static ActivityUploadError notSignedIn() { return {Kind::notSignedIn, 0, std::nullopt}; }
  static ActivityUploadError unauthorized() { return {Kind::unauthorized, 401, std::nullopt}; }
};

// Everything a day upload can fail with: a refusal, the transport, the body's encoding or
// the write-back of the upload stamp.
using ActivitySendError =
    std::variant<ActivityUploadError, platform::web::UrlError, platform::json::EncodingError, ActivityStoreError>;
using ActivitySendResult = platform::Result<void, ActivitySendError>;

// The record of a failed upload, kept by the controller and sent with the health report.
struct ActivityUploadFailure {
  enum class Kind { http, network, other };

  platform::Date at;
  Kind kind = Kind::other;
  std::optional<int> status;
  std::string message;

  static ActivityUploadFailure make(platform::Date at, const ActivitySendError& error);
  bool operator==(const ActivityUploadFailure&) const = default;

  platform::json::Json toJson() const;
  static std::optional<ActivityUploadFailure> fromJson(const platform::json::Json& json);
};
const char* rawValue(ActivityUploadFailure::Kind kind);
std::optional<ActivityUploadFailure::Kind> uploadFailureKindFromRaw(const std::string& raw);

struct ActivityUploadOutcome {
  int attempted = 0;
  int succeeded = 0;
  std::optional<ActivityUploadFailure> lastFailure;
  bool operator==(const ActivityUploadOutcome&) const = default;
};

// The message of a refused reply: "message", else "error", of a JSON object body, at most
// 300 characters; nothing for an empty, non-JSON or empty-message body.
std::optional<std::string> activityErrorMessage(const QByteArray& body);

// The body of POST api/activity for one day; block times are local "HH:mm" in `zone`.
struct ActivityUploadRequest {
  static platform::json::Json block(const ActivityBlock& block, const QTimeZone& zone);
  static platform::json::Json make(const ActivityDayLog& day, const QTimeZone& zone);
  // The block's start and end as "HH:mm"; an end that rounds up into the next day is "24:00".
  static std::pair<std::string, std::string> blockTimes(const ActivityBlock& block, const QTimeZone& zone);
};

class ActivityAPI {
 public:
  virtual ~ActivityAPI() = default;
  virtual QCoro::Task<ActivitySendResult> upload(ActivityDayLog day) = 0;
};

// POST "api/activity" with the session's bearer token; only 200 accepts a day.
class BackendActivityClient : public ActivityAPI {
 public:
  BackendActivityClient(TokenProvider tokenProvider, std::function<void()> unauthorizedHandler,
                        platform::web::UrlSession& urlSession,
                        std::function<QTimeZone()> currentZone = [] { return QTimeZone::systemTimeZone(); })
      : tokenProvider_(std::move(tokenProvider)),
        unauthorizedHandler_(std::move(unauthorizedHandler)),
        urlSession_(urlSession),
        currentZone_(std::move(currentZone)) {}

  QCoro::Task<ActivitySendResult> upload(ActivityDayLog day) override;

  // What a reply means for the day: only 200 accepts it; 401 calls `unauthorized` first.
  static ActivitySendResult acceptance(const platform::web::UrlResponse& response,
                                       const std::function<void()>& unauthorized);

 private:
  TokenProvider tokenProvider_;
  std::function<void()> unauthorizedHandler_;
  platform::web::UrlSession& urlSession_;
  std::function<QTimeZone()> currentZone_;
};

// Sends every day the backend has not seen in its current state, one after another, and
// stamps each accepted day with the time of its upload. Never fails as a whole.
class ActivityUploader {
 public:
  ActivityUploader(ActivityAPI& api, ActivityLogStore store, const platform::Clock& clock)
      : api_(&api), store_(std::move(store)), clock_(&clock) {}

  QCoro::Task<ActivityUploadOutcome> uploadPending();

  const ActivityLogStore& store() const { return store_; }

 private:
  ActivityAPI* api_;
  ActivityLogStore store_;
  const platform::Clock* clock_;
};

}  // namespace ostrel
