#include "platform/http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform::http {

namespace {

struct UrlHandle {
  UrlHandle() : handle(curl_url()) {}
  ~UrlHandle() { curl_url_cleanup(handle); }
  CURLU* handle;
};

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

int Url::effectivePort() const {
  if (port) return *port;
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

std::string Url::origin() const {
  return scheme + "://" + host + ":" + std::to_string(effectivePort());
}

bool Url::isLoopback() const {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  return host.rfind("127.", 0) == 0;
}

std::optional<Url> parseUrl(std::string_view text) {
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  UrlHandle url;
  if (url.handle == nullptr) return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(url.handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  Url parsed;
  auto scheme = part(url.handle, CURLUPART_SCHEME);
  auto host = part(url.handle, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  parsed.scheme = lower(*scheme);
  parsed.host = lower(*host);
  if (parsed.host.size() > 2 && parsed.host.front() == '[' && parsed.host.back() == ']') {
    parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
  }
  if (auto port = part(url.handle, CURLUPART_PORT)) parsed.port = std::stoi(*port);
  parsed.path = part(url.handle, CURLUPART_PATH).value_or("/");
  parsed.query = part(url.handle, CURLUPART_QUERY);
  parsed.user = part(url.handle, CURLUPART_USER);
  parsed.password = part(url.handle, CURLUPART_PASSWORD);
  parsed.absoluteString = owned;
  return parsed;
}

std::string percentEncodePath(std::string_view path) {
  static const std::string allowed = "-._~!$&'()*+,;=:@/";
  std::string encoded;
  const char* digits = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos) {
      encoded += static_cast<char>(c);
      continue;
    }
    encoded += '%';
    encoded += digits[c >> 4];
    encoded += digits[c & 15];
  }
  return encoded;
}

std::string withoutCredentials(std::string_view text) {
  const std::string owned(text);
  const auto schemeEnd = owned.find("://");
  if (schemeEnd == std::string::npos) return owned;
  const auto authorityStart = schemeEnd + 3;
  const auto authorityEnd = owned.find_first_of("/?#", authorityStart);
  const auto at = owned.rfind('@', authorityEnd == std::string::npos ? owned.size() : authorityEnd);
  if (at == std::string::npos || at < authorityStart) return owned;
  return owned.substr(0, authorityStart) + owned.substr(at + 1);
}

}  // namespace platform::http
