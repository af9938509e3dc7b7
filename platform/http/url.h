#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// An absolute URL split into the parts the package looks at.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets kept off IPv6 literals
  std::optional<int> port;  // only when the text names one
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string absoluteString;

  int effectivePort() const;
  // "scheme://host:port", the unit a bearer token is bound to.
  std::string origin() const;
  bool isLoopback() const;
};

// Absolute URLs only; text with spaces or without a scheme and host gives nothing.
std::optional<Url> parseUrl(std::string_view text);

// Percent-encodes everything but the characters a URL path may hold as they are.
std::string percentEncodePath(std::string_view path);

// The URL text with any user name and password removed.
std::string withoutCredentials(std::string_view text);

}  // namespace platform::http
