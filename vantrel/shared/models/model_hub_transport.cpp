/*
 * Sends requests to the model hub and turns what comes back into file contents or a typed error. A
 * request from makeRequest goes either to fetchAttempt, which keeps the body in memory and checks
 * it there, or to streamDownload, which writes it to disk. streamDownload checks neither status
 * nor content for its caller: a 404 comes back as an ordinary response, so the status has to be
 * read before validateDownloadedFile is run on the file. The HTTP client and the two loggers are
 * function-local statics, built on first use and shared from then on.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/fs/write_all.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/model_hub_internal.h"
#include "vantrel/shared/models/model_registry.h"

namespace vantrel::ModelHub {

namespace {

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmedModelHubTransport(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  // Text that is all whitespace has no first position, and substr would throw if given npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

platform::Error posixError(int code, const std::string& what) {
  platform::Error error;
  error.domain = kPosixErrorDomain;
  error.code = code;
  error.description = what + ": " + std::strerror(code);
  return error;
}

// Drops bytes that are not valid UTF-8 so that the text checks see only characters.
std::string utf8Prefix(std::string_view bytes) {
  return std::string(bytes.substr(0, std::min<std::size_t>(bytes.size(), 512)));
}

}  // namespace

platform::Error urlError(const platform::http::HttpError& error) {
  platform::Error converted;
  converted.domain = kUrlErrorDomain;
  converted.code = static_cast<long long>(error.code);
  converted.description = error.description;
  return converted;
}

const AppLogger& logger() {
  static const AppLogger instance("DownloadUtils");
  return instance;
}

const AppLogger& listingLogger() {
  static const AppLogger instance("HFTreeLister");
  return instance;
}

const HttpClient& sharedSession() {
  // The proxy settings are read from the environment once, on the first call, so later changes to
  // the environment do not reach this client.
  static const HttpClient client(ModelRegistry::proxyConfigurationFromEnvironment().value_or(
      platform::http::ProxySettings{}));
  return client;
}

std::optional<std::string> hubToken() {
  // The order is the precedence: the first variable that is set wins. The environment is read
  // again for each request.
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    if (const char* value = std::getenv(name)) return std::string(value);
  }
  return std::nullopt;
}

HttpRequest makeRequest(const platform::http::Url& url) {
  HttpRequest request;
  request.url = url.absoluteString;
  request.timeoutSeconds = DownloadConfig{}.timeout;
  request.bearerToken = hubToken();
  // The token's origin comes from the registry's base URL and not from the request's own URL, so
  // the two can differ. It stays at its default when the base URL does not parse.
  if (auto registry = platform::http::parseUrl(ModelRegistry::baseURL())) request.tokenOrigin = registry->origin();
  return request;
}

// Accepts both forms of the header, a number of seconds or an HTTP date, and gives a wait that is
// not negative. "120" gives 120, "-5" gives 0, and "12abc" fits neither form and gives nullopt.
std::optional<double> retryAfterSeconds(const HttpResponse& response) {
  auto value = response.headers.value("Retry-After");
  if (!value) return std::nullopt;
  // strtod skips leading whitespace by itself, so the first character is checked to keep such
  // values out of the numeric form. The test on end then rejects trailing text.
  if (!value->empty() && !std::isspace(static_cast<unsigned char>(value->front()))) {
    char* end = nullptr;
    const double seconds = std::strtod(value->c_str(), &end);
    if (end != value->c_str() && *end == '\0') return std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
  }
  // strptime fills only the fields it parses, so the rest must start at zero. timegm reads the
  // result as UTC, where mktime would shift it by the local time zone. A date already past gives
  // 0.
  std::tm parts{};
  const char* end = strptime(value->c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  const double distance = std::difftime(timegm(&parts), std::time(nullptr));
  return std::max(0.0, distance);
}

// Only the start of the text counts, after trimming and lowercasing, so markup further in does not
// match. An XML declaration counts as markup too.
bool looksLikeHTML(std::string_view bytes) {
  const std::string text = lower(trimmedModelHubTransport(utf8Prefix(bytes)));
  return text.rfind("<!doctype html", 0) == 0 || text.rfind("<html", 0) == 0 || text.rfind("<?xml", 0) == 0;
}

// Checks a file on disk; response may be null, which skips the Content-Type check. The markup
// check comes before the size check, so an error page is reported as such and not as a size
// mismatch.
HubResult<void> validateDownloadedFile(const fs::path& file, const HttpResponse* response, const std::string& path,
                                       std::int64_t expectedSize) {
  if (response) {
    if (auto type = response->headers.value("Content-Type")) {
      const std::string lowered = lower(*type);
      if (lowered.find("text/html") != std::string::npos) {
        return platform::fail(DownloadError::invalidArtifact(path, "server returned Content-Type: " + lowered));
      }
    }
  }
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0) return platform::fail(DownloadError::invalidArtifact(path, "empty file"));
  if (std::ifstream stream{file, std::ios::binary}) {
    char head[512];
    stream.read(head, sizeof head);
    if (looksLikeHTML(std::string_view(head, static_cast<std::size_t>(stream.gcount())))) {
      return platform::fail(DownloadError::invalidArtifact(path, "response body begins with HTML markup"));
    }
  }
  // An expectedSize of zero or less means the size is unknown, and any size above zero passes.
  if (expectedSize > 0 && static_cast<std::int64_t>(size) != expectedSize) {
    return platform::fail(DownloadError::invalidArtifact(
        path, "size mismatch (expected " + std::to_string(expectedSize) + " bytes, got " + std::to_string(size) + ")"));
  }
  return {};
}

DownloadError rateLimitError(int status, const std::string& activity) {
  return DownloadError::rateLimited(status,
                                    "Rate limited while " + activity + " (HTTP " + std::to_string(status) + ")");
}

// Makes a single attempt and does not loop. Its error carries a wait hint when a 429 or 503
// response has a usable Retry-After header; otherwise the plain rate limit error is returned.
platform::Result<std::string, RetryPolicy::RetryAfterHint> fetchAttempt(const std::string& label,
                                                                        const HttpClient& session,
                                                                        const HttpRequest& request,
                                                                        const platform::CancellationToken& token) {
  if (isOfflineMode()) return platform::fail(DownloadError::networkDisabled("fetchFile(" + label + ")"));
  auto result = session.fetch(request, token);
  if (!result) return platform::fail(urlError(result.error()));
  const auto& [response, body] = *result;
  if (response.status == 429 || response.status == 503) {
    auto error = rateLimitError(response.status, "fetching " + label);
    if (auto after = retryAfterSeconds(response)) return platform::fail(RetryPolicy::RetryAfterHint(error, *after));
    return platform::fail(error);
  }
  if (response.status < 200 || response.status > 299) {
    return platform::fail(DownloadError::downloadFailed(label, httpStatusError(response.status)));
  }
  if (auto type = response.headers.value("Content-Type")) {
    const std::string lowered = lower(*type);
    if (lowered.find("text/html") != std::string::npos) {
      return platform::fail(DownloadError::invalidArtifact(label, "server returned Content-Type: " + lowered));
    }
  }
  if (body.empty()) return platform::fail(DownloadError::invalidArtifact(label, "empty file"));
  if (looksLikeHTML(body)) {
    return platform::fail(DownloadError::invalidArtifact(label, "response body begins with HTML markup"));
  }
  return body;
}

// When resuming, resumeOffset must equal the current size of the destination: a 206 body is
// appended at the end of the file, while progress is counted from resumeOffset.
HubResult<HttpResponse> streamDownload(const HttpRequest& request, const fs::path& destination,
                                       std::int64_t resumeOffset, const HttpClient& session,
                                       const ByteProgress& onProgress,
                                       const std::function<void(const HttpResponse&)>& onResponse,
                                       const platform::CancellationToken& token) {
  int fd = -1;
  std::int64_t bytesWritten = 0;
  std::int64_t expectedTotal = -1;
  std::optional<platform::Error> writeError;
  HttpClient::Handlers handlers;
  handlers.onResponse = [&](const HttpResponse& response) {
    if (onResponse) onResponse(response);
    // Returning true without opening the file lets the transfer finish while an existing partial
    // file stays untouched. onData then drops the body because fd is still -1.
    if (response.status < 200 || response.status > 299) return true;
    fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      writeError = posixError(errno, "Unable to open " + destination.string());
      return false;
    }
    std::int64_t start = 0;
    // Only 206 continues the old file. Any other 2xx carries the whole body, so the file is cut to
    // zero and counting restarts at 0 even if a resume was requested.
    if (response.status == 206) {
      if (::lseek(fd, 0, SEEK_END) < 0) {
        writeError = posixError(errno, "Unable to seek " + destination.string());
        return false;
      }
      start = resumeOffset;
    } else if (::ftruncate(fd, 0) != 0) {
      writeError = posixError(errno, "Unable to truncate " + destination.string());
      return false;
    }
    expectedTotal = response.expectedContentLength < 0 ? -1 : start + response.expectedContentLength;
    // The total after the slash replaces the sum above. With resumeOffset 100 and 900 bytes to
    // come the sum is 1000, and "bytes 100-999/1000" gives 1000 as well. A total of "*" does not
    // parse and leaves the sum in place.
    if (auto range = response.headers.value("Content-Range")) {
      const auto slash = range->rfind('/');
      const std::string total = slash == std::string::npos ? *range : range->substr(slash + 1);
      char* end = nullptr;
      const long long parsed = std::strtoll(total.c_str(), &end, 10);
      if (!total.empty() && end != total.c_str() && *end == '\0') expectedTotal = parsed;
    }
    bytesWritten = start;
    return true;
  };
  handlers.onData = [&](const char* data, std::size_t size) {
    if (fd < 0) return true;
    if (!platform::fs::writeAll(fd, data, size)) {
      writeError = posixError(errno, "Unable to write " + destination.string());
      return false;
    }
    bytesWritten += static_cast<std::int64_t>(size);
    if (onProgress) onProgress(bytesWritten, expectedTotal);
    return true;
  };
  auto response = session.stream(request, handlers, token);
  if (fd >= 0) ::close(fd);
  // Checked before the transfer result, so that a local disk failure is reported as its own cause
  // and not as the transfer it stopped.
  if (writeError) return platform::fail(*writeError);
  if (!response) return platform::fail(urlError(response.error()));
  return *response;
}

}  // namespace vantrel::ModelHub
