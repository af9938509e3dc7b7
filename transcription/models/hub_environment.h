#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// The model hub as its own clients find it in the environment.
struct HubEnvironment {
  // HF_ENDPOINT: the hub or a mirror of it.
  std::string endpoint = "https://huggingface.co";
  // HF_HUB_OFFLINE: 1, ON, YES or TRUE in any case; nothing is fetched.
  bool offline = false;
  // HF_HUB_DOWNLOAD_TIMEOUT: how long a download may receive nothing before it counts as
  // stalled (never a limit on its whole time).
  double downloadTimeoutSeconds = 10;
  // HF_HUB_ETAG_TIMEOUT: the same for the hub's API.
  double etagTimeoutSeconds = 10;
  // HF_HUB_CACHE, else HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub
  // (~/.cache/huggingface/hub): files found there with the pinned digest are not fetched
  // again, and downloads are kept there in the hub's own layout.
  std::filesystem::path cache;
  // HF_TOKEN, else HUGGING_FACE_HUB_TOKEN; sent to the hub's origin only.
  std::optional<std::string> token;

  // `variable` reads one variable (std::getenv by default); the cache's default comes from
  // `cacheHome`.
  static HubEnvironment read(const std::function<const char*(const char*)>& variable,
                             const std::filesystem::path& cacheHome);
  // "https://huggingface.co" of "https://huggingface.co/some/path".
  std::string origin() const;
};

}  // namespace ostrel
