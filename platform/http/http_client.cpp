/*
 * Runs blocking GETs by giving libcurl one hop at a time: stream checks the URL, builds the header
 * list, performs the transfer and goes round again with the redirect target until a response that
 * is no redirect arrives or something fails. While curl_easy_perform runs, libcurl calls onHeader,
 * onBody and onProgress on the same thread, and they report back through the Transfer on stream's
 * stack.
 */
#include "platform/http/http_client.h"
#include "platform/core/trim.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace platform::http {

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// unsigned char parameters keep bytes above 127 from reaching std::tolower as negative values,
// which is undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Clients on several threads may start their first transfers together: one runs the global set-up
// while the others wait for it to end.
void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpError errorFor(CURLcode code, const char* detail) {
  const std::string suffix = detail && *detail ? std::string(" (") + detail + ")" : std::string();
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {HttpErrorCode::cannotFindHost, "A server with the specified hostname could not be found." + suffix};
    case CURLE_COULDNT_CONNECT:
      return {HttpErrorCode::cannotConnectToHost, "Could not connect to the server." + suffix};
    case CURLE_OPERATION_TIMEDOUT:
      return {HttpErrorCode::timedOut, "The request timed out." + suffix};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return {HttpErrorCode::networkConnectionLost, "The network connection was lost." + suffix};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return {HttpErrorCode::secureConnectionFailed,
              "An SSL error has occurred and a secure connection to the server cannot be made." + suffix};
    case CURLE_URL_MALFORMAT:
      return {HttpErrorCode::badURL, "bad URL" + suffix};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {HttpErrorCode::unsupportedURL, "unsupported URL" + suffix};
    // How libcurl reports a callback's refusal: a non-zero return from onProgress gives the first
    // code, a short count from onHeader or onBody the second.
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return {HttpErrorCode::cancelled, "cancelled"};
    default:
      return {HttpErrorCode::unknown, std::string(curl_easy_strerror(code)) + suffix};
  }
}

// One Transfer serves all hops of a stream call. It borrows the handlers and the token, so both
// must outlive the call.
struct Transfer {
  const HttpClient::Handlers* handlers = nullptr;
  const CancellationToken* token = nullptr;
  CURL* curl = nullptr;
  std::string url;
  HttpResponse response;
  bool headDone = false;
  bool redirecting = false;
  std::string redirectUrl;
  bool clientAborted = false;

  // Runs before each hop and again at each status line, so a 100 head followed by a 200 leaves
  // none of its fields in the later response.
  void startHead() {
    response = HttpResponse{};
    headDone = false;
    redirecting = false;
    redirectUrl.clear();
  }
};

// Gets one header line per call, line break included. Returning anything but the line's length
// makes libcurl abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->startHead();
    const auto space = line.find(' ');
    // In "HTTP/1.1 206 Partial Content" the first space is at index 8, so the three characters
    // from index 9 give 206.
    if (space != std::string_view::npos) transfer->response.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return length;
  }
  if (platform::trimmed(line, platform::kSpacesTabsAndLineBreaks).empty()) {
    // An interim head is not the answer: headDone stays false and the next status line starts
    // afresh.
    if (transfer->response.status >= 100 && transfer->response.status < 200) return length;
    transfer->headDone = true;
    transfer->response.url = transfer->url;
    // A 3xx counts as a redirect only with a Location; a 304 without one goes on to the handler
    // like a 200.
    if (transfer->response.status >= 300 && transfer->response.status < 400 &&
        transfer->response.headers.value("Location")) {
      transfer->redirecting = true;
      return length;
    }
    if (auto contentLength = transfer->response.headers.value("Content-Length")) {
      char* end = nullptr;
      const long long value = std::strtoll(contentLength->c_str(), &end, 10);
      // "abc" leaves end at the start and "-5" is negative, so both keep expectedContentLength at
      // -1, the value for an unknown length.
      if (end != contentLength->c_str() && value >= 0) transfer->response.expectedContentLength = value;
    }
    if (transfer->handlers->onResponse && !transfer->handlers->onResponse(transfer->response)) {
      transfer->clientAborted = true;
      return 0;
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->response.headers.add(std::string(platform::trimmed(line.substr(0, colon), platform::kSpacesTabsAndLineBreaks)),
                                   std::string(platform::trimmed(line.substr(colon + 1), platform::kSpacesTabsAndLineBreaks)));
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Reports a redirect's body as consumed, so the transfer ends normally and the handler does not
  // see those bytes.
  if (transfer->redirecting) return length;
  if (transfer->handlers->onData && !transfer->handlers->onData(data, length)) {
    transfer->clientAborted = true;
    return 0;
  }
  return length;
}

// libcurl also calls this while no bytes arrive, so a cancelled token ends a stalled transfer too.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->token->isCancelled() ? 1 : 0;
}

}  // namespace

// Drops every repeat of the name, in whatever case, before adding; the new entry therefore goes to
// the end of the list.
void HttpHeaders::set(const std::string& name, std::string value) {
  remove(name);
  add(name, std::move(value));
}

void HttpHeaders::remove(const std::string& name) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const auto& entry) { return equalsIgnoringCase(entry.first, name); }),
                 entries_.end());
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string ProxySettings::proxyFor(const Url& url) const {
  const auto& proxy = url.scheme == "https" ? https : url.scheme == "http" ? http : std::nullopt;
  if (!proxy) return {};
  return proxy->host + ":" + std::to_string(proxy->port);
}

// A complete response is a success whatever its status, 404 and 500 included, so callers must look
// at the status themselves.
Result<HttpResponse, HttpError> HttpClient::stream(const HttpRequest& request, const Handlers& handlers,
                                                   const CancellationToken& token) const {
  initialiseCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(HttpError{HttpErrorCode::unknown, "Unable to start a transfer"});
  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.token = &token;
  transfer.curl = curl.get();
  std::string url = request.url;
  char errorText[CURL_ERROR_SIZE] = {0};
  for (int hop = 0;; ++hop) {
    if (token.isCancelled()) return fail(HttpError{HttpErrorCode::cancelled, "cancelled"});
    // These checks sit inside the loop so that a redirect target passes the same ones as the first
    // URL.
    auto parsed = parseUrl(url);
    if (!parsed) return fail(HttpError{HttpErrorCode::badURL, "bad URL: " + url});
    if (parsed->scheme != "https" && parsed->scheme != "http") {
      return fail(HttpError{HttpErrorCode::unsupportedURL, "unsupported URL: " + url});
    }
    if (request.requireSecureTransport && parsed->scheme == "http" && !parsed->isLoopback()) {
      return fail(HttpError{HttpErrorCode::insecureConnectionRefused,
                            "Plain http is refused for " + parsed->host + "; use https"});
    }
    struct curl_slist* headerList = nullptr;
    for (const auto& [name, value] : request.headers.entries()) {
      // An Authorization among the caller's headers is dropped. Only bearerToken can supply one,
      // and its origin is compared again on each hop, so a redirect to another origin goes without
      // it.
      if (equalsIgnoringCase(name, "Authorization")) continue;
      headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
    }
    if (request.bearerToken && parsed->origin() == request.tokenOrigin) {
      headerList = curl_slist_append(headerList, ("Authorization: Bearer " + *request.bearerToken).c_str());
    }
    // libcurl keeps the pointer to this list rather than a copy, so the list must live until the
    // transfer ends. The next hop sets its own before performing.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(headerList, &curl_slist_free_all);
    // A time-out of 0.4 would truncate to 0, which libcurl takes as its default connect time-out
    // and as no low-speed check at all.
    const long idle = std::max(1L, static_cast<long>(request.timeoutSeconds));
    const std::string proxy = proxies_.proxyFor(*parsed);
    transfer.url = url;
    transfer.startHead();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // With libcurl's own following off, each redirect comes back to this loop.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // Set on each hop because the scheme may change, and even when empty, since libcurl would
    // otherwise look for a proxy in the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idle);
    // Together with the next option this fails a transfer that stays below one byte a second for
    // the idle time; a long download that keeps moving has no limit.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idle);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // Without this libcurl does not call onProgress, and cancellation would go unnoticed between
    // callbacks.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // Clears what an earlier hop may have left, so errorFor cannot quote stale text.
    errorText[0] = '\0';
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
      if (transfer.clientAborted || token.isCancelled()) return fail(HttpError{HttpErrorCode::cancelled, "cancelled"});
      return fail(errorFor(code, errorText));
    }
    if (!transfer.headDone) {
      return fail(HttpError{HttpErrorCode::badServerResponse, "The server returned no response head."});
    }
    if (!transfer.redirecting) return transfer.response;
    char* location = nullptr;
    // libcurl gives the target as an absolute URL, with a relative Location already resolved. The
    // string belongs to the handle, so it is copied before the handle is used again.
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
      return fail(HttpError{HttpErrorCode::badServerResponse, "The server sent a redirect without a usable location."});
    }
    transfer.redirectUrl = location;
    // At hop 9 the tenth redirect still passes, as 10 > 10 is false; at hop 10 the eleventh fails.
    // One call thus performs at most eleven transfers.
    if (hop + 1 > kMaximumRedirects) {
      return fail(HttpError{HttpErrorCode::httpTooManyRedirects, "too many HTTP redirects"});
    }
    url = transfer.redirectUrl;
  }
}

// Collects the body through onData and leaves onResponse unset, which onHeader allows. If the
// transfer fails midway, the part already received is dropped with the error.
Result<std::pair<HttpResponse, std::string>, HttpError> HttpClient::fetch(const HttpRequest& request,
                                                                         const CancellationToken& token) const {
  std::string body;
  Handlers handlers;
  handlers.onData = [&body](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  };
  auto response = stream(request, handlers, token);
  if (!response) return fail(response.error());
  return std::make_pair(std::move(*response), std::move(body));
}

}  // namespace platform::http
