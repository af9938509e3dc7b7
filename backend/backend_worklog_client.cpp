/*
 * Posts the worklog plan and register requests and turns each answer into a typed result or a
 * WorklogFailure. plan() and registerPlan() build their JSON body and hand it to post(), which
 * adds the bearer token, sends it and sorts out transport and status errors. Only the body of a
 * 200 answer comes back to them for decoding.
 */
#include "backend/backend_worklog_client.h"

#include "backend/backend_request.h"

namespace ostrel {
namespace {

using platform::json::OrderedJson;

// Gives nothing when the body is not JSON, not an object, or has no string under "error". An empty
// result equals none of the codes compared in fromResponse(), so such bodies take the general
// branch of their status.
std::optional<std::string> errorCode(const QByteArray& body) {
  auto json = platform::json::parseDocument(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  if (!json || !json->is_object()) return std::nullopt;
  auto it = json->find("error");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

OrderedJson recordingsJson(const std::vector<WorklogRecording>& recordings) {
  OrderedJson array = OrderedJson::array();
  for (const auto& recording : recordings) array.push_back(recording.toJson());
  return array;
}

}  // namespace

// The status decides first and the body's code only refines it: 403 with
// {"error":"feature_disabled"} becomes featureDisabled, but the same code under 409 is ignored and
// gives inProgress.
WorklogError WorklogError::fromResponse(int status, const QByteArray& body) {
  std::optional<std::string> code = errorCode(body);
  switch (status) {
    case 400:
      if (code == "too_many_writes") return of(Kind::tooManyWrites);
      // The code is kept even when it is not known here, so the caller can still inspect it.
      return badRequest(code);
    case 401: return of(Kind::unauthorized);
    case 403:
      if (code == "calendar_write_required") return of(Kind::calendarWriteRequired);
      if (code == "feature_disabled") return of(Kind::featureDisabled);
      return badResponse(403);
    case 409: return of(Kind::inProgress);
    // Stands apart from the 5xx range below so that the source can be named. A 503 with an unknown
    // code is still unavailable, with no source, whereas a 502 becomes server.
    case 503:
      if (code == "calendar_unavailable") return unavailable(WorklogSource::calendar);
      if (code == "dictionary_unavailable") return unavailable(WorklogSource::dictionary);
      if (code == "materials_unavailable") return unavailable(WorklogSource::materials);
      return unavailable(std::nullopt);
    default:
      if (status >= 500 && status <= 599) return of(Kind::server);
      return badResponse(status);
  }
}

OrderedJson BackendWorklogClient::planBody(const std::string& week, const std::vector<WorklogRecording>& recordings) {
  OrderedJson body = OrderedJson::object();
  body["week"] = week;
  body["recordings"] = recordingsJson(recordings);
  body["overlays"] = true;
  return body;
}

OrderedJson BackendWorklogClient::registerBody(const std::string& week, const std::vector<WorklogRecording>& recordings,
                                               const std::vector<std::string>& shown,
                                               const std::vector<std::string>& checked,
                                               const std::vector<std::string>& leave) {
  OrderedJson body = OrderedJson::object();
  body["week"] = week;
  body["recordings"] = recordingsJson(recordings);
  body["shown"] = shown;
  body["checked"] = checked;
  body["leave"] = leave;
  body["overlays"] = true;
  return body;
}

// Shared path of both calls. The token is asked for on each call and before encoding, so a
// signed-out user gets notSignedIn whatever the body holds.
QCoro::Task<WorklogResult<QByteArray>> BackendWorklogClient::post(QString path, OrderedJson body,
                                                                  platform::CancellationToken token) {
  std::optional<std::string> bearer = tokenProvider_();
  if (!bearer) co_return platform::fail(WorklogFailure(WorklogError::of(WorklogError::Kind::notSignedIn)));
  auto encoded = WorklogJSON::encode(body);
  if (!encoded) co_return platform::fail(WorklogFailure(encoded.error()));
  auto sending = urlSession_.data(backendPost(path, *bearer, std::move(*encoded)), token);
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) {
    // Cancellation keeps its UrlError so callers can tell it from a lost connection; the other
    // transport errors are folded into network.
    if (response.error().isCancellation()) co_return platform::fail(WorklogFailure(response.error()));
    co_return platform::fail(WorklogFailure(WorklogError::of(WorklogError::Kind::network)));
  }
  // An answer without any status is reported as -1, which no HTTP status can equal.
  if (!response->status) co_return platform::fail(WorklogFailure(WorklogError::badResponse(-1)));
  if (*response->status != 200)
    co_return platform::fail(WorklogFailure(WorklogError::fromResponse(*response->status, response->body)));
  co_return std::move(response->body);
}

QCoro::Task<WorklogResult<WorklogPlan>> BackendWorklogClient::plan(std::string week,
                                                                   std::vector<WorklogRecording> recordings,
                                                                   platform::CancellationToken token) {
  auto posting = post(QStringLiteral("api/worklog/plan"), planBody(week, recordings), token);
  WorklogResult<QByteArray> bytes = co_await posting;
  // Failures from post() pass through unchanged, so plan() adds only the decoding error.
  if (!bytes) co_return platform::fail(std::move(bytes).error());
  // The view points into bytes, which has to stay alive until decoding is over.
  auto plan = WorklogJSON::decodePlan(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
  // badResponse(200) means that the request succeeded but its body could not be read as a plan;
  // fromResponse() never yields it here, since post() calls it only for other statuses.
  if (!plan) co_return platform::fail(WorklogFailure(WorklogError::badResponse(200)));
  co_return std::move(*plan);
}

QCoro::Task<WorklogResult<WorklogRegisterResult>> BackendWorklogClient::registerPlan(
    std::string week, std::vector<WorklogRecording> recordings, std::vector<std::string> shown,
    std::vector<std::string> checked, std::vector<std::string> leave, platform::CancellationToken token) {
  auto posting =
      post(QStringLiteral("api/worklog/register"), registerBody(week, recordings, shown, checked, leave), token);
  WorklogResult<QByteArray> bytes = co_await posting;
  if (!bytes) co_return platform::fail(std::move(bytes).error());
  auto result =
      WorklogJSON::decodeRegisterResult(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
  // Same convention as in plan(): status 200 marks an unreadable body. The error does not say that
  // the backend did nothing.
  if (!result) co_return platform::fail(WorklogFailure(WorklogError::badResponse(200)));
  co_return std::move(*result);
}

}  // namespace ostrel
