/*
 * Works out the model hub's address, offline switch, timeouts, cache folder and token from
 * environment variables read through a callback. An empty variable counts as unset, so it falls
 * through to the next name or the default. The origin is derived from the endpoint at each call
 * and not stored.
 */
#include "transcription/models/hub_environment.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace ostrel {

namespace {

std::optional<std::string> nonEmpty(const std::function<const char*(const char*)>& variable, const char* name) {
  const char* value = variable(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<double> seconds(const std::function<const char*(const char*)>& variable, const char* name) {
  const auto text = nonEmpty(variable, name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text->c_str(), &end);
  // Text without a leading number, zero, a negative and NaN all leave the default; what follows a
  // number is ignored, so "30s" gives 30.
  if (end == text->c_str() || !(value > 0)) return std::nullopt;
  return value;
}

}  // namespace

HubEnvironment HubEnvironment::read(const std::function<const char*(const char*)>& variable,
                                    const std::filesystem::path& cacheHome) {
  HubEnvironment hub;
  if (auto endpoint = nonEmpty(variable, "HF_ENDPOINT")) {
    while (endpoint->ends_with('/')) endpoint->pop_back();
    hub.endpoint = *endpoint;
  }
  if (auto offline = nonEmpty(variable, "HF_HUB_OFFLINE")) {
    std::string upper = *offline;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    hub.offline = upper == "1" || upper == "ON" || upper == "YES" || upper == "TRUE";
  }
  if (auto timeout = seconds(variable, "HF_HUB_DOWNLOAD_TIMEOUT")) hub.downloadTimeoutSeconds = *timeout;
  if (auto timeout = seconds(variable, "HF_HUB_ETAG_TIMEOUT")) hub.etagTimeoutSeconds = *timeout;
  if (auto cache = nonEmpty(variable, "HF_HUB_CACHE")) {
    hub.cache = *cache;
  } else if (auto home = nonEmpty(variable, "HF_HOME")) {
    hub.cache = std::filesystem::path(*home) / "hub";
  } else {
    hub.cache = cacheHome / "huggingface" / "hub";
  }
  hub.token = nonEmpty(variable, "HF_TOKEN");
  if (!hub.token) hub.token = nonEmpty(variable, "HUGGING_FACE_HUB_TOKEN");
  return hub;
}

std::string HubEnvironment::origin() const {
  const auto scheme = endpoint.find("://");
  if (scheme == std::string::npos) return endpoint;
  const auto path = endpoint.find('/', scheme + 3);
  return path == std::string::npos ? endpoint : endpoint.substr(0, path);
}

}  // namespace ostrel
