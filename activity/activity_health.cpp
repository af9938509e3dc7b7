#include "activity/activity_health.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "backend/backend_request.h"

namespace ostrel {

namespace json = platform::json;

std::string healthTimestamp(platform::Date date, const QTimeZone& zone) {
  auto ms = static_cast<qint64>(std::floor(date.unixSeconds() * 1000.0));
  QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone);
  std::string out = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString();
  int offset = local.offsetFromUtc();
  if (offset == 0) return out + "Z";
  int minutes = std::abs(offset) / 60;
  char zonePart[16];
  std::snprintf(zonePart, sizeof zonePart, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return out + zonePart;
}

json::Json ActivityHealthReport::toJson() const {
  json::Json out = {{"sentAt", sentAt}, {"date", date}, {"timezone", timezone}};
  if (env) out["env"] = env->toJson();
  json::Json c = {{"active", collector.active},
                  {"todayBlocks", collector.todayBlocks},
                  {"todayOcrBlocks", collector.todayOcrBlocks}};
  if (collector.lastSampleAt) c["lastSampleAt"] = *collector.lastSampleAt;
  if (collector.reasons) {
    json::Json reasons = json::Json::object();
    for (const auto& [key, count] : *collector.reasons) reasons[key] = count;
    c["reasons"] = std::move(reasons);
  }
  if (collector.lastError) c["lastError"] = *collector.lastError;
  if (collector.blockedBy) c["blockedBy"] = *collector.blockedBy;
  out["collector"] = std::move(c);
  json::Json u = json::Json::object();
  if (upload.lastAttemptAt) u["lastAttemptAt"] = *upload.lastAttemptAt;
  if (upload.lastSuccessAt) u["lastSuccessAt"] = *upload.lastSuccessAt;
  if (upload.lastFailure) {
    json::Json f = {{"at", upload.lastFailure->at},
                    {"kind", upload.lastFailure->kind},
                    {"message", upload.lastFailure->message}};
    if (upload.lastFailure->status) f["status"] = *upload.lastFailure->status;
    u["lastFailure"] = std::move(f);
  }
  out["upload"] = std::move(u);
  return out;
}

const char* rawValue(ActivityCollectorBlocker blocker) {
  switch (blocker) {
    case ActivityCollectorBlocker::noDisplay: return "noDisplay";
    case ActivityCollectorBlocker::waylandWithoutX11: return "waylandWithoutX11";
  }
  return "noDisplay";
}

const char* userMessage(ActivityCollectorBlocker blocker) {
  switch (blocker) {
    case ActivityCollectorBlocker::noDisplay:
      return "活動ログを記録できません（画面のセッションに接続できません）";
    case ActivityCollectorBlocker::waylandWithoutX11:
      return "活動ログを記録できません（Wayland のセッションで、X11 のウィンドウを読めません）";
  }
  return "";
}

ActivityHealthReport ActivityHealthReport::make(const Inputs& in) {
  ActivityHealthReport report;
  report.sentAt = healthTimestamp(in.now, in.zone);
  report.date = in.day;
  report.timezone = in.zone.id().toStdString();
  report.env = in.env;
  report.collector.active = in.active;
  if (in.today) {
    if (in.today->lastAppendedAt) report.collector.lastSampleAt = healthTimestamp(*in.today->lastAppendedAt, in.zone);
    report.collector.todayBlocks = static_cast<std::int64_t>(in.today->blocks.size());
    for (const ActivityBlock& block : in.today->blocks) {
      if (block.source == ContentSource::ocr) ++report.collector.todayOcrBlocks;
    }
    if (in.today->metrics && !in.today->metrics->reasons.empty()) report.collector.reasons = in.today->metrics->reasons;
  }
  report.collector.lastError = in.lastError;
  if (in.blocker) report.collector.blockedBy = rawValue(*in.blocker);
  if (in.lastAttemptAt) report.upload.lastAttemptAt = healthTimestamp(*in.lastAttemptAt, in.zone);
  if (in.lastSuccessAt) report.upload.lastSuccessAt = healthTimestamp(*in.lastSuccessAt, in.zone);
  if (in.lastFailure) {
    report.upload.lastFailure = Upload::Failure{healthTimestamp(in.lastFailure->at, in.zone),
                                                rawValue(in.lastFailure->kind), in.lastFailure->status,
                                                in.lastFailure->message};
  }
  return report;
}

std::string describe(const ActivityHealthSendError& error) {
  if (const auto* refusal = std::get_if<ActivityHealthError>(&error)) {
    switch (refusal->kind) {
      case ActivityHealthError::Kind::notSignedIn: return "notSignedIn";
      case ActivityHealthError::Kind::unauthorized: return "unauthorized";
      case ActivityHealthError::Kind::badResponse:
        return "badResponse(status: " + std::to_string(refusal->status) +
               (refusal->message ? ", message: " + *refusal->message : std::string()) + ")";
    }
  }
  if (const auto* transport = std::get_if<platform::web::UrlError>(&error)) return transport->description;
  if (const auto* encoding = std::get_if<json::EncodingError>(&error)) return encoding->message;
  return "unknown";
}

QCoro::Task<ActivityHealthResult> BackendActivityHealthClient::send(ActivityHealthReport report) {
  std::optional<std::string> token = tokenProvider_();
  if (!token) {
    co_return platform::fail(ActivityHealthSendError(ActivityHealthError{ActivityHealthError::Kind::notSignedIn, 0, std::nullopt}));
  }
  auto body = json::JsonWriter(json::JsonWriter::compact()).write(report.toJson());
  if (!body) co_return platform::fail(ActivityHealthSendError(body.error()));
  auto sending = urlSession_.data(backendPost(QStringLiteral("api/activity/health"), *token, std::move(*body)));
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) co_return platform::fail(ActivityHealthSendError(response.error()));
  if (!response->status) {
    co_return platform::fail(ActivityHealthSendError(ActivityHealthError{ActivityHealthError::Kind::badResponse, -1, std::nullopt}));
  }
  int status = *response->status;
  if (status >= 200 && status <= 299) co_return ActivityHealthResult();
  if (status == 401) {
    if (unauthorizedHandler_) unauthorizedHandler_();
    co_return platform::fail(
        ActivityHealthSendError(ActivityHealthError{ActivityHealthError::Kind::unauthorized, 401, std::nullopt}));
  }
  co_return platform::fail(ActivityHealthSendError(
      ActivityHealthError{ActivityHealthError::Kind::badResponse, status, activityErrorMessage(response->body)}));
}

}  // namespace ostrel
