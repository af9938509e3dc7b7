#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/http/proxy_settings.h"

namespace platform::http {

class HttpHeaders {
 public:
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  void set(const std::string& name, std::string value);
  void remove(const std::string& name);
  // Case-insensitive; the first of repeated fields.
  std::optional<std::string> value(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct HttpRequest {
  std::string url;
  HttpHeaders headers;
  // An idle time-out: the transfer fails after this long without a byte.
  double timeoutSeconds = 1800;
  // Sent as "Authorization: Bearer <token>" only while the URL's origin equals tokenOrigin.
  std::optional<std::string> bearerToken;
  std::string tokenOrigin;
  // Plain http is refused except to a loopback host; redirects are held to the same rule.
  bool requireSecureTransport = true;
};

struct HttpResponse {
  int status = 0;
  std::string url;
  HttpHeaders headers;
  std::int64_t expectedContentLength = -1;
};

// The URL-loading error codes the package's retry rules read.
enum class HttpErrorCode : int {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  dnsLookupFailed = -1006,
  httpTooManyRedirects = -1007,
  resourceUnavailable = -1008,
  notConnectedToInternet = -1009,
  badServerResponse = -1011,
  insecureConnectionRefused = -1022,
  secureConnectionFailed = -1200,
};

struct HttpError {
  HttpErrorCode code = HttpErrorCode::unknown;
  std::string description;
};

inline constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";

// Blocking HTTP GETs over libcurl, one easy handle per request on the calling thread.
class HttpClient {
 public:
  struct Handlers {
    // The head of the final (non-redirect) response; false cancels the transfer.
    std::function<bool(const HttpResponse&)> onResponse;
    // One body chunk; false cancels the transfer.
    std::function<bool(const char* data, std::size_t size)> onData;
  };

  explicit HttpClient(ProxySettings proxies = {}) : proxies_(std::move(proxies)) {}

  Result<HttpResponse, HttpError> stream(const HttpRequest& request, const Handlers& handlers,
                                         const CancellationToken& token = {}) const;
  Result<std::pair<HttpResponse, std::string>, HttpError> fetch(const HttpRequest& request,
                                                                const CancellationToken& token = {}) const;

  const ProxySettings& proxies() const { return proxies_; }
  static constexpr int kMaximumRedirects = 10;

 private:
  ProxySettings proxies_;
};

}  // namespace platform::http
