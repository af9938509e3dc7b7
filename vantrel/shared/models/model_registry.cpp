/*
 * Forms hub addresses by joining a base, a repository id and a path as plain text, then parsing
 * the result, so a malformed part shows up as an Error and not as an exception. Each address asks
 * baseURL() afresh, so a new override affects the next call but not a Url already returned. The
 * override is the shared state here, guarded by one mutex.
 */
#include "vantrel/shared/models/model_registry.h"

#include <cstdlib>
#include <mutex>

#include "vantrel/shared/app_logger.h"

namespace vantrel {

namespace {

std::mutex& overrideMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to shared state, so hold overrideMutex() for as long as the reference is in
// use.
std::optional<std::string>& baseOverride() {
  static std::optional<std::string> value;
  return value;
}

const AppLogger& logger() {
  static const AppLogger instance("ModelRegistry");
  return instance;
}

ModelRegistry::UrlResult urlFrom(const std::string& text) {
  auto url = platform::http::parseUrl(text);
  if (!url) return platform::fail(ModelRegistry::Error{text});
  return *url;
}

// Both a host and a port are required; a value without a port is logged and dropped. The warning
// strips credentials from the text, and the success message prints only host and port, which keeps
// passwords out of the log.
std::optional<platform::http::ProxySettings::Proxy> parseProxy(const std::string& value,
                                                               const std::string& scheme) {
  auto url = platform::http::parseUrl(value);
  if (!url || url->host.empty() || !url->port) {
    logger().warning("Invalid " + scheme + " proxy URL: " + platform::http::withoutCredentials(value));
    return std::nullopt;
  }
  logger().info("Configured " + scheme + " proxy: " + url->host + ":" + std::to_string(*url->port));
  return platform::http::ProxySettings::Proxy{url->host, *url->port};
}

}  // namespace

std::string ModelRegistry::baseURL() {
  {
    // The string is copied out while the lock is held; the inner scope then releases it before the
    // environment is read.
    std::lock_guard lock(overrideMutex());
    if (baseOverride()) return *baseOverride();
  }
  if (const char* value = std::getenv("REGISTRY_URL")) return value;
  if (const char* value = std::getenv("MODEL_REGISTRY_URL")) return value;
  return kDefaultBaseURL;
}

void ModelRegistry::setBaseURL(std::string url) {
  std::lock_guard lock(overrideMutex());
  baseOverride() = std::move(url);
}

ModelRegistry::UrlResult ModelRegistry::apiModels(const std::string& repoId, const std::string& apiPath) {
  return urlFrom(baseURL() + "/api/models/" + repoId + "/" + apiPath);
}

ModelRegistry::UrlResult ModelRegistry::apiDatasets(const std::string& repoId, const std::string& apiPath) {
  return urlFrom(baseURL() + "/api/datasets/" + repoId + "/" + apiPath);
}

ModelRegistry::UrlResult ModelRegistry::resolveModel(const std::string& repoId, const std::string& path) {
  return urlFrom(baseURL() + "/" + repoId + "/resolve/main/" + path);
}

ModelRegistry::UrlResult ModelRegistry::resolveDataset(const std::string& repoId, const std::string& path) {
  return urlFrom(baseURL() + "/datasets/" + repoId + "/resolve/main/" + path);
}

// Returns unparsed text without a trailing slash, so the caller adds "/" and the path, and no
// error can be reported here.
std::string ModelRegistry::datasetResolveBase(const std::string& repoId) {
  return baseURL() + "/datasets/" + repoId + "/resolve/main";
}

std::optional<platform::http::ProxySettings> ModelRegistry::proxyConfigurationFromEnvironment() {
  platform::http::ProxySettings settings;
  // The two variables are handled separately: a bad https_proxy leaves that slot empty but a good
  // http_proxy still counts.
  if (const char* value = std::getenv("https_proxy")) settings.https = parseProxy(value, "HTTPS");
  if (const char* value = std::getenv("http_proxy")) settings.http = parseProxy(value, "HTTP");
  if (settings.empty()) return std::nullopt;
  return settings;
}

}  // namespace vantrel
