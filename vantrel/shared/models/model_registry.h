#pragma once

#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/http/proxy_settings.h"
#include "platform/http/url.h"

namespace vantrel {

// Where the model hub is and how its addresses are formed.
class ModelRegistry {
 public:
  struct Error {
    // The whole address text that did not form a URL.
    std::string invalidURL;
    std::string description() const { return "Invalid URL construction: " + invalidURL; }
  };
  using UrlResult = platform::Result<platform::http::Url, Error>;

  static constexpr const char* kDefaultBaseURL = "https://huggingface.co";

  // The override, else REGISTRY_URL, else MODEL_REGISTRY_URL (present counts, even empty),
  // else the public hub; the environment is read on every call.
  static std::string baseURL();
  // Once set, the override stays for the life of the process.
  static void setBaseURL(std::string url);

  static UrlResult apiModels(const std::string& repoId, const std::string& apiPath);
  static UrlResult apiDatasets(const std::string& repoId, const std::string& apiPath);
  static UrlResult resolveModel(const std::string& repoId, const std::string& path);
  static UrlResult resolveDataset(const std::string& repoId, const std::string& path);
  static std::string datasetResolveBase(const std::string& repoId);

  // From the lower-case https_proxy and http_proxy only; nothing when neither gives a proxy.
  static std::optional<platform::http::ProxySettings> proxyConfigurationFromEnvironment();
};

}  // namespace vantrel
