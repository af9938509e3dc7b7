/*
 * Holds the request building, body encoding and network-error test that backend clients have in
 * common.
 */
#include "backend/backend_request.h"

#include "backend/backend_base_url.h"
#include "backend/backend_session.h"

namespace ostrel {

platform::web::UrlRequest backendPost(const QString& path, const std::string& token, std::string body) {
  platform::web::UrlRequest request;
  request.method = "POST";
  // The base URL is resolved for each request, so a changed override applies from the next one on.
  request.url = endpointURL(BackendSession::baseURL(), path);
  request.setHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
  request.setHeader("Content-Type", "application/json");
  request.body = QByteArray::fromStdString(body);
  return request;
}

std::optional<std::string> encodeBody(const platform::json::Json& body) {
  auto text = platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(body);
  // The writer's own error is dropped; callers learn only that there is no body to send.
  if (!text) return std::nullopt;
  return *text;
}

bool isOfflineError(const platform::web::UrlError& error) {
  using C = platform::web::UrlErrorCode;
  switch (error.code) {
    case C::notConnectedToInternet:
    case C::networkConnectionLost:
    case C::cannotConnectToHost:
    case C::cannotFindHost:
    case C::timedOut: return true;
    // A code that is not listed above counts as a failure other than a missing network, and so
    // does one added later.
    default: return false;
  }
}

}  // namespace ostrel
