#pragma once

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/json/json_writer.h"

namespace ostrel {

// Where the backend location may be overridden, in the order they are tried.
struct BackendBaseURLSources {
  std::optional<std::string> defaultsValue;  // "BackendBaseURL" in the standard defaults
  std::optional<std::string> environment;    // OSTREL_BACKEND_BASE_URL
  std::optional<platform::json::Json> bundleValue;  // "BackendBaseURLOverride", only a string counts
};

// The first source whose text, trimmed, is not empty; the trimmed text.
std::optional<std::string> resolveBaseURLText(const BackendBaseURLSources& sources);

// The base URL for an override text: the override when it is an absolute https URL, or
// http to this machine (127.0.0.0/8, ::1, "localhost"); otherwise the built-in default.
// A later source is never tried because an earlier one was refused.
QUrl baseURLFromOverride(const std::optional<std::string>& text);

QUrl builtInBackendBaseURL();

// `base` with `path` ("api/me", "api/calendar/next") appended, one slash between.
QUrl endpointURL(const QUrl& base, const QString& path);

}  // namespace ostrel
