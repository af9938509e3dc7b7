#include "activity/activity_upload.h"

#include <QDateTime>

#include <cmath>

#include "activity/content_sampler.h"
#include "backend/backend_request.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/json/json_dates.h"
#include "platform/json/json_limits.h"
#include "platform/qt/awaitables.h"

namespace ostrel {

namespace json = platform::json;

namespace {

QDateTime zoned(platform::Date date, const QTimeZone& zone) {
  auto ms = static_cast<qint64>(std::floor(date.unixSeconds() * 1000.0));
  return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

std::string hoursMinutes(const QDateTime& at) { return at.toString(QStringLiteral("HH:mm")).toStdString(); }

}  // namespace

const char* rawValue(ActivityUploadFailure::Kind kind) {
  switch (kind) {
    case ActivityUploadFailure::Kind::http: return "http";
    case ActivityUploadFailure::Kind::network: return "network";
    case ActivityUploadFailure::Kind::other: return "other";
  }
  return "other";
}

std::optional<ActivityUploadFailure::Kind> uploadFailureKindFromRaw(const std::string& raw) {
  if (raw == "http") return ActivityUploadFailure::Kind::http;
  if (raw == "network") return ActivityUploadFailure::Kind::network;
  if (raw == "other") return ActivityUploadFailure::Kind::other;
  return std::nullopt;
}

ActivityUploadFailure ActivityUploadFailure::make(platform::Date at, const ActivitySendError& error) {
  ActivityUploadFailure out;
  out.at = at;
  if (const auto* refusal = std::get_if<ActivityUploadError>(&error)) {
    switch (refusal->kind) {
      case ActivityUploadError::Kind::unauthorized:
        out.kind = Kind::http;
        out.status = 401;
        out.message = "認証に失敗しました（再サインインが必要です）";
        break;
      case ActivityUploadError::Kind::notSignedIn:
        out.kind = Kind::other;
        out.message = "サインインしていません";
        break;
      case ActivityUploadError::Kind::badResponse:
        out.kind = Kind::http;
        out.status = refusal->status;
        out.message = refusal->message ? *refusal->message : "HTTP " + std::to_string(refusal->status);
        break;
    }
  } else if (const auto* transport = std::get_if<platform::web::UrlError>(&error)) {
    out.kind = Kind::network;
    out.message = transport->description;
  } else if (const auto* encoding = std::get_if<json::EncodingError>(&error)) {
    out.kind = Kind::other;
    out.message = encoding->message;
  } else if (const auto* store = std::get_if<ActivityStoreError>(&error)) {
    out.kind = Kind::other;
    out.message = store->description;
  }
  return out;
}

json::Json ActivityUploadFailure::toJson() const {
  json::Json out = {{"at", json::iso8601(at)}, {"kind", rawValue(kind)}, {"message", message}};
  if (status) out["status"] = *status;
  return out;
}

std::optional<ActivityUploadFailure> ActivityUploadFailure::fromJson(const json::Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto at = object.find("at");
  auto kind = object.find("kind");
  auto message = object.find("message");
  if (at == object.end() || !at->is_string() || kind == object.end() || !kind->is_string() ||
      message == object.end() || !message->is_string()) {
    return std::nullopt;
  }
  auto date = json::parseIso8601(at->get<std::string>());
  auto parsedKind = uploadFailureKindFromRaw(kind->get<std::string>());
  if (!date || !parsedKind) return std::nullopt;
  ActivityUploadFailure out{*date, *parsedKind, std::nullopt, message->get<std::string>()};
  if (auto status = object.find("status"); status != object.end() && !status->is_null()) {
    if (!status->is_number_integer()) return std::nullopt;
    out.status = status->get<int>();
  }
  return out;
}

std::optional<std::string> activityErrorMessage(const QByteArray& body) {
  if (body.isEmpty()) return std::nullopt;
  json::Json document = json::parseValue(std::string_view(body.constData(), std::size_t(body.size())));
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  std::string message;
  if (auto it = document.find("message"); it != document.end() && it->is_string()) {
    message = it->get<std::string>();
  } else if (auto error = document.find("error"); error != document.end() && error->is_string()) {
    message = error->get<std::string>();
  } else {
    return std::nullopt;
  }
  if (message.empty()) return std::nullopt;
  return prefixCharacters(message, 300);
}

std::pair<std::string, std::string> ActivityUploadRequest::blockTimes(const ActivityBlock& block,
                                                                      const QTimeZone& zone) {
  QDateTime start = zoned(block.start, zone);
  double endSeconds = block.end.unixSeconds();
  double remainder = std::fmod(endSeconds, 60.0);
  if (remainder < 0) remainder += 60.0;
  if (remainder > 0.001) endSeconds += 60.0 - remainder;
  platform::Date roundedEnd = platform::Date::fromUnixSeconds(endSeconds);
  QDateTime end = zoned(roundedEnd, zone);
  if (roundedEnd <= block.start || end.date() == start.date()) return {hoursMinutes(start), hoursMinutes(end)};
  return {hoursMinutes(start), "24:00"};
}

json::Json ActivityUploadRequest::block(const ActivityBlock& block, const QTimeZone& zone) {
  auto [start, end] = blockTimes(block, zone);
  json::Json out = {{"start", start},
                    {"end", end},
                    {"app", block.app},
                    {"bundleID", block.bundleID},
                    {"title", block.title},
                    {"source", rawValue(block.source)}};
  if (block.signals && !block.signals->allEmpty()) out["signals"] = block.signals->toJson();
  if (block.source != ContentSource::none && block.content && !block.content->empty()) {
    out["content"] = prefixCharacters(*block.content, ActivityLogStore::kContentLimit);
  }
  if (!block.hash.empty()) out["hash"] = block.hash;
  if (block.idle) out["idle"] = true;
  if (block.recording) out["recording"] = true;
  if (block.source == ContentSource::none && block.reason) out["reason"] = rawValue(*block.reason);
  return out;
}

json::Json ActivityUploadRequest::make(const ActivityDayLog& day, const QTimeZone& zone) {
  json::Json out = {{"date", day.date}, {"timezone", day.timezone}};
  if (day.metrics) {
    json::Json metrics = {{"captures", day.metrics->captures},
                          {"ocrCaptures", day.metrics->ocrCaptures},
                          {"rawChars", day.metrics->rawChars}};
    if (!day.metrics->reasons.empty()) {
      json::Json reasons = json::Json::object();
      for (const auto& [key, count] : day.metrics->reasons) reasons[key] = count;
      metrics["reasons"] = std::move(reasons);
    }
    out["metrics"] = std::move(metrics);
  }
  json::Json blocks = json::Json::array();
  for (const ActivityBlock& b : day.blocks) blocks.push_back(block(b, zone));
  out["blocks"] = std::move(blocks);
  if (day.environment) out["env"] = day.environment->toJson();
  return out;
}

QCoro::Task<ActivitySendResult> BackendActivityClient::upload(ActivityDayLog day) {
  std::optional<std::string> token = tokenProvider_();
  if (!token) co_return platform::fail(ActivitySendError(ActivityUploadError::notSignedIn()));
  auto body = json::JsonWriter(json::JsonWriter::compact()).write(ActivityUploadRequest::make(day, currentZone_()));
  if (!body) co_return platform::fail(ActivitySendError(body.error()));
  auto sending = urlSession_.data(backendPost(QStringLiteral("api/activity"), *token, std::move(*body)));
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) co_return platform::fail(ActivitySendError(response.error()));
  co_return acceptance(*response, unauthorizedHandler_);
}

ActivitySendResult BackendActivityClient::acceptance(const platform::web::UrlResponse& response,
                                                     const std::function<void()>& unauthorized) {
  // A reply without an HTTP status reached no backend (a base URL of another scheme):
  // it must not stamp the day as uploaded.
  if (!response.status) return platform::fail(ActivitySendError(ActivityUploadError::badResponse(-1)));
  int status = *response.status;
  if (status == 200) return ActivitySendResult();
  if (status == 401) {
    if (unauthorized) unauthorized();
    return platform::fail(ActivitySendError(ActivityUploadError::unauthorized()));
  }
  return platform::fail(ActivitySendError(ActivityUploadError::badResponse(status, activityErrorMessage(response.body))));
}

QCoro::Task<ActivityUploadOutcome> ActivityUploader::uploadPending() {
  ActivityUploadOutcome outcome;
  const ActivityLogStore store = store_;
  const platform::Clock& clock = *clock_;
  ActivityAPI& api = *api_;
  const std::string today = store.dayString(clock.date());
  auto listing = platform::runOn(platform::ThreadPool::background(), [store] { return store.dayKeys(); });
  std::vector<std::string> keys = co_await listing;
  for (const std::string& key : keys) {
    auto reading = platform::runOn(platform::ThreadPool::background(), [store, key] { return store.load(key); });
    std::optional<ActivityDayLog> day = co_await reading;
    if (!day || day->blocks.empty()) continue;
    bool send = day->date >= today || !day->lastUploadedAt ||
                (day->lastAppendedAt && *day->lastAppendedAt > *day->lastUploadedAt);
    if (!send) continue;
    outcome.attempted += 1;
    auto uploading = api.upload(*day);
    ActivitySendResult sent = co_await uploading;
    if (!sent) {
      outcome.lastFailure = ActivityUploadFailure::make(clock.date(), sent.error());
      continue;
    }
    // Read the day again under the day-file lock, so blocks appended meanwhile stay.
    auto stamping = platform::runOn(platform::ThreadPool::background(), [store, date = day->date, &clock] {
      return store.update(date, [&clock](ActivityDayLog& log) {
        log.lastUploadedAt = clock.date();
        return true;
      });
    });
    platform::Result<bool, ActivityStoreError> stamped = co_await stamping;
    if (stamped) {
      outcome.succeeded += 1;
    } else {
      outcome.lastFailure = ActivityUploadFailure::make(clock.date(), ActivitySendError(stamped.error()));
    }
  }
  co_return outcome;
}

}  // namespace ostrel
