#pragma once

#include <QTimeZone>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "activity/activity_environment.h"
#include "activity/activity_records.h"
#include "activity/activity_upload.h"
#include "backend/backend_session.h"
#include "platform/web/url_session.h"

namespace ostrel {

// "2025-06-02T14:03:00+09:00": whole seconds, the zone's offset with a colon, Z at offset 0.
std::string healthTimestamp(platform::Date date, const QTimeZone& zone);

// Why the collector of this desktop sees no window at all, as the health report names it.
enum class ActivityCollectorBlocker {
  noDisplay,          // no display to reach
  waylandWithoutX11,  // a Wayland session whose windows X11 does not show
};
const char* rawValue(ActivityCollectorBlocker blocker);
// What the settings screen says about it.
const char* userMessage(ActivityCollectorBlocker blocker);

// Whether the collector of this machine is alive: the body of POST api/activity/health.
struct ActivityHealthReport {
  struct Collector {
    bool active = false;
    std::optional<std::string> lastSampleAt;
    std::int64_t todayBlocks = 0;
    std::int64_t todayOcrBlocks = 0;
    std::optional<std::map<std::string, std::int64_t>> reasons;
    std::optional<std::string> lastError;
    std::optional<std::string> blockedBy;
    bool operator==(const Collector&) const = default;
  };
  struct Upload {
    struct Failure {
      std::string at;
      std::string kind;
      std::optional<int> status;
      std::string message;
      bool operator==(const Failure&) const = default;
    };
    std::optional<std::string> lastAttemptAt;
    std::optional<std::string> lastSuccessAt;
    std::optional<Failure> lastFailure;
    bool operator==(const Upload&) const = default;
  };

  std::string sentAt;
  std::string date;
  std::string timezone;
  std::optional<ActivityEnvironmentSnapshot> env;
  Collector collector;
  Upload upload;

  bool operator==(const ActivityHealthReport&) const = default;
  platform::json::Json toJson() const;

  // What the controller knows when it builds a report.
  struct Inputs {
    platform::Date now;
    std::string day;
    QTimeZone zone;
    ActivityEnvironmentSnapshot env;
    bool active = false;
    std::optional<ActivityDayLog> today;
    std::optional<std::string> lastError;
    std::optional<ActivityCollectorBlocker> blocker;
    std::optional<platform::Date> lastAttemptAt;
    std::optional<platform::Date> lastSuccessAt;
    std::optional<ActivityUploadFailure> lastFailure;
  };
  static ActivityHealthReport make(const Inputs& inputs);
};

struct ActivityHealthError {
  enum class Kind { badResponse, notSignedIn, unauthorized };
  Kind kind = Kind::badResponse;
  int status = 0;
  std::optional<std::string> message;
};
using ActivityHealthSendError = std::variant<ActivityHealthError, platform::web::UrlError, platform::json::EncodingError>;
using ActivityHealthResult = platform::Result<void, ActivityHealthSendError>;
std::string describe(const ActivityHealthSendError& error);

class ActivityHealthAPI {
 public:
  virtual ~ActivityHealthAPI() = default;
  virtual QCoro::Task<ActivityHealthResult> send(ActivityHealthReport report) = 0;
};

// POST "api/activity/health"; any 2xx accepts the report.
class BackendActivityHealthClient : public ActivityHealthAPI {
 public:
  BackendActivityHealthClient(TokenProvider tokenProvider, std::function<void()> unauthorizedHandler,
                              platform::web::UrlSession& urlSession)
      : tokenProvider_(std::move(tokenProvider)),
        unauthorizedHandler_(std::move(unauthorizedHandler)),
        urlSession_(urlSession) {}

  QCoro::Task<ActivityHealthResult> send(ActivityHealthReport report) override;

 private:
  TokenProvider tokenProvider_;
  std::function<void()> unauthorizedHandler_;
  platform::web::UrlSession& urlSession_;
};

}  // namespace ostrel
