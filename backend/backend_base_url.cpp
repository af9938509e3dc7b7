/*
 * Picks the backend's base URL from optional overrides and joins endpoint paths to it. An override
 * passes through two steps: the first non-blank text wins, then that text must prove to be an
 * acceptable URL. A refused text leads to the built-in address, not to the next source.
 */
#include "backend/backend_base_url.h"

#include <QHostAddress>

#include "platform/log/logger.h"
#include "platform/text/whitespace.h"

namespace ostrel {
namespace {

const platform::log::Logger& logger() {
  static const platform::log::Logger kLogger("BackendSession");
  return kLogger;
}

std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = platform::text::trimWhitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Compares the name or parses a literal address and makes no DNS lookup, so another name that
// resolves to this machine is refused.
bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

}  // namespace

std::optional<std::string> resolveBaseURLText(const BackendBaseURLSources& sources) {
  if (auto text = nonBlank(sources.defaultsValue)) return text;
  if (auto text = nonBlank(sources.environment)) return text;
  if (sources.bundleValue && sources.bundleValue->is_string()) {
    if (auto text = nonBlank(sources.bundleValue->get<std::string>())) return text;
  }
  return std::nullopt;
}

QUrl builtInBackendBaseURL() { return QUrl(QStringLiteral(OSTREL_BACKEND_DEFAULT_URL)); }

QUrl baseURLFromOverride(const std::optional<std::string>& text) {
  if (!text) return builtInBackendBaseURL();
  // Strict mode rejects malformed text instead of repairing it.
  QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  QString scheme = url.scheme().toLower();
  bool usable = url.isValid() && !url.host().isEmpty() &&
                (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
  if (usable) return url;
  // The override would carry the bearer token and transcripts to wherever it points.
  logger().warning("the backend base URL override is not an https URL (or http to this machine); using the default");
  return builtInBackendBaseURL();
}

QUrl endpointURL(const QUrl& base, const QString& path) {
  QUrl url = base;
  QString joined = base.path();
  // path must come without a leading slash: "/v1" and "/v1/" both give "/v1/api/me" for "api/me".
  if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
  joined += path;
  url.setPath(joined);
  return url;
}

}  // namespace ostrel
