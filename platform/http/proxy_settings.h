#pragma once

#include <optional>
#include <string>

#include "platform/http/url.h"

namespace platform::http {

// The proxies a client uses; only the lower-case https_proxy and http_proxy feed them.
struct ProxySettings {
  struct Proxy {
    std::string host;
    int port = 0;
    bool operator==(const Proxy&) const = default;
  };
  std::optional<Proxy> https;
  std::optional<Proxy> http;

  bool empty() const { return !https && !http; }
  // "host:port" for the URL's scheme, or "" for a direct connection.
  std::string proxyFor(const Url& url) const;
  bool operator==(const ProxySettings&) const = default;
};

}  // namespace platform::http
