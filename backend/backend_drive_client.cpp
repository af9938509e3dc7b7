/*
 * Sends four drive commands to the backend as JSON POSTs and turns the replies into typed results.
 * Each command builds a body and hands it to post, which adds the token, sends it and maps
 * transport and HTTP failures. The command then checks the shape of the returned bytes, and a
 * missing or mistyped required member fails the whole reply instead of giving a partial result.
 * rename is the exception: it takes a successful post as the answer and does not read the body.
 */
#include "backend/backend_drive_client.h"

#include "backend/backend_base_url.h"
#include "platform/json/json_dates.h"
#include "platform/json/json_writer.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

DriveFailure decodingFailure(std::string message) { return DriveFailure(DecodingError{std::move(message)}); }

// Parses a reply and lets just a top-level object through, because the callers go straight on to
// look up members by name. A reply of [] or null fails here.
platform::Result<Json, DecodingError> objectOfBackendDriveClient(const QByteArray& body) {
  auto document = platform::json::parseDocument(std::string_view(body.constData(), body.size()));
  if (!document) return platform::fail(document.error());
  if (!document->is_object()) return platform::fail(DecodingError{"drive: the reply is not an object"});
  return std::move(*document);
}

// True for an integer such as 3, false for 3.5, for the string "3" and for an absent member. The
// later get<int> calls rely on this check.
bool isInteger(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer();
}

// An empty list passes; a single element that is not a string fails the whole list.
bool isStringList(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  for (const auto& element : *it) {
    if (!element.is_string()) return false;
  }
  return true;
}

// "failed": optional list of {"key", "error"} strings.
platform::Result<std::vector<std::string>, DecodingError> failedKeys(const Json& object) {
  std::vector<std::string> keys;
  auto failed = object.find("failed");
  // Absent and null both mean that no entry failed, which gives an empty list and not an error.
  if (failed == object.end() || failed->is_null()) return keys;
  if (!failed->is_array()) return platform::fail(DecodingError{"drive: failed"});
  for (const auto& entry : *failed) {
    if (!entry.is_object()) return platform::fail(DecodingError{"drive: failed entry"});
    // Both strings must be present, yet only the key is kept; the error text is checked and then
    // dropped.
    auto key = entry.find("key");
    auto error = entry.find("error");
    if (key == entry.end() || !key->is_string() || error == entry.end() || !error->is_string())
      return platform::fail(DecodingError{"drive: failed entry"});
    keys.push_back(key->get<std::string>());
  }
  return keys;
}

}  // namespace

// Common path of the four commands. The token is checked before the body is encoded, so a
// signed-out user gets notSignedIn whatever the body holds, and no request is built.
QCoro::Task<DriveResult<QByteArray>> BackendDriveClient::post(QString path, Json body) {
  std::optional<std::string> token = tokenProvider_();
  if (!token) co_return platform::fail(DriveFailure(DriveStoreError::of(DriveStoreError::Kind::notSignedIn)));
  auto encoded = platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(body);
  if (!encoded) co_return platform::fail(DriveFailure(encoded.error()));
  platform::web::UrlRequest request;
  request.method = "POST";
  request.url = endpointURL(BackendSession::baseURL(), path);
  request.setHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(*token));
  request.setHeader("Content-Type", "application/json");
  request.body = QByteArray::fromStdString(*encoded);
  auto sending = urlSession_.data(std::move(request));
  platform::web::UrlResult<platform::web::UrlResponse> response = co_await sending;
  if (!response) co_return platform::fail(DriveFailure(response.error()));
  // Just 200 counts as success, so 201 ends as badResponse(201). The statuses with a kind of their
  // own are picked out first, and the rest keep their number in badResponse.
  if (response->status && *response->status != 200) {
    using K = DriveStoreError::Kind;
    int status = *response->status;
    if (status == 401) co_return platform::fail(DriveFailure(DriveStoreError::of(K::unauthorized)));
    if (status == 403) co_return platform::fail(DriveFailure(DriveStoreError::of(K::forbidden)));
    if (status == 429) co_return platform::fail(DriveFailure(DriveStoreError::of(K::rateLimited)));
    if (status >= 500 && status <= 599) co_return platform::fail(DriveFailure(DriveStoreError::of(K::server)));
    co_return platform::fail(DriveFailure(DriveStoreError::badResponse(status)));
  }
  co_return std::move(response->body);
}

QCoro::Task<DriveResult<DriveStoreResult>> BackendDriveClient::store(DriveStoreRequest request) {
  auto posting = post(QStringLiteral("api/drive/store"), request.toJson());
  DriveResult<QByteArray> body = co_await posting;
  if (!body) co_return platform::fail(body.error());
  auto reply = objectOfBackendDriveClient(*body);
  if (!reply) co_return platform::fail(DriveFailure(reply.error()));
  const Json& object = *reply;
  auto docUrl = object.find("docUrl");
  auto fileId = object.find("fileId");
  if (docUrl == object.end() || !docUrl->is_string() || fileId == object.end() || !fileId->is_string())
    co_return platform::fail(decodingFailure("drive: docUrl and fileId are required"));
  // Accepts an optional member that is absent, null or of the type the given predicate tests. With
  // is_string, a state of null passes and a state of 5 is refused.
  auto member = [&](const char* key, bool (Json::*is)() const noexcept) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() || ((*it).*is)();
  };
  // reused is only checked for its type here; it is not copied into the result.
  if (!member("reused", &Json::is_boolean) || !member("state", &Json::is_string) ||
      !member("publishAfter", &Json::is_string))
    co_return platform::fail(decodingFailure("drive: a member has the wrong type"));
  DriveStoreResult result;
  result.docUrl = docUrl->get<std::string>();
  result.fileId = fileId->get<std::string>();
  auto state = object.find("state");
  // An absent or null state reads as published, so a reply with just docUrl and fileId is
  // complete.
  result.state = state == object.end() || state->is_null() ? "published" : state->get<std::string>();
  auto publishAfter = object.find("publishAfter");
  if (publishAfter != object.end() && publishAfter->is_string())
    result.publishAfter = platform::json::parseIso8601(publishAfter->get<std::string>());
  co_return result;
}

QCoro::Task<DriveResult<DrivePublishResult>> BackendDriveClient::publish(std::string recordingId,
                                                                         std::optional<platform::Date> at) {
  Json body = {{"recordingId", recordingId}};
  // Without a date the member is left out of the body, not sent as null.
  if (at) body["at"] = platform::json::iso8601(*at);
  auto posting = post(QStringLiteral("api/drive/publish"), body);
  DriveResult<QByteArray> bytes = co_await posting;
  if (!bytes) co_return platform::fail(bytes.error());
  auto reply = objectOfBackendDriveClient(*bytes);
  if (!reply) co_return platform::fail(DriveFailure(reply.error()));
  // fileIds has to be a list of strings although the result does not carry it. The two counts must
  // pass here before they are read as int below.
  if (!isInteger(*reply, "published") || !isInteger(*reply, "held") || !isStringList(*reply, "fileIds"))
    co_return platform::fail(decodingFailure("drive: published, held and fileIds are required"));
  auto keys = failedKeys(*reply);
  if (!keys) co_return platform::fail(DriveFailure(keys.error()));
  // The values are matched by position: published, held, then the failed keys. Swapping the two
  // counts would still compile.
  co_return DrivePublishResult{(*reply)["published"].get<int>(), (*reply)["held"].get<int>(), std::move(*keys)};
}

QCoro::Task<DriveResult<DriveDiscardResult>> BackendDriveClient::discard(std::string recordingId) {
  auto posting = post(QStringLiteral("api/drive/discard"), Json{{"recordingId", recordingId}});
  DriveResult<QByteArray> bytes = co_await posting;
  if (!bytes) co_return platform::fail(bytes.error());
  auto reply = objectOfBackendDriveClient(*bytes);
  if (!reply) co_return platform::fail(DriveFailure(reply.error()));
  if (!isInteger(*reply, "discarded") || !isInteger(*reply, "archived") || !isStringList(*reply, "fileIds"))
    co_return platform::fail(decodingFailure("drive: discarded, archived and fileIds are required"));
  // Read after the required members, so a reply that is wrong in both places reports the required
  // ones.
  auto keys = failedKeys(*reply);
  if (!keys) co_return platform::fail(DriveFailure(keys.error()));
  // Matched by position as well: discarded comes before archived, and both are plain ints.
  co_return DriveDiscardResult{(*reply)["discarded"].get<int>(), (*reply)["archived"].get<int>(), std::move(*keys)};
}

QCoro::Task<DriveResult<void>> BackendDriveClient::rename(std::string recordingId, std::string title) {
  auto posting = post(QStringLiteral("api/drive/rename"), Json{{"recordingId", recordingId}, {"title", title}});
  DriveResult<QByteArray> bytes = co_await posting;
  if (!bytes) co_return platform::fail(bytes.error());
  co_return DriveResult<void>();
}

}  // namespace ostrel
