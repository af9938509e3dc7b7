#pragma once

#include <QString>

#include <optional>
#include <string>

#include "platform/json/json_writer.h"
#include "platform/web/url_session.h"

namespace ostrel {

// A JSON POST to a backend endpoint with the session's bearer token; the clients build
// theirs through it and classify the answers themselves.
platform::web::UrlRequest backendPost(const QString& path, const std::string& token, std::string body);

// Compact JSON as the clients send it; nothing for a number that is not finite.
std::optional<std::string> encodeBody(const platform::json::Json& body);

// Transport failures that mean "no network" to the clients that tell them apart.
bool isOfflineError(const platform::web::UrlError& error);

}  // namespace ostrel
